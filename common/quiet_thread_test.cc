// quiet_thread_test.cc: the quiet thread takes no signal and carries its
// work's exception; the part runner waits for every thread on every way out.
#include "common/quiet_thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include "common/part_threads.h"

namespace common {
namespace {

TEST(QuietThread, TakesNoSignalAndLeavesTheCallersMaskAlone) {
  sigset_t before, seen, after;
  ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, nullptr, &before));
  QuietThread thread;
  ASSERT_TRUE(thread.Start([&] { ::pthread_sigmask(SIG_SETMASK, nullptr, &seen); }));
  thread.Join();
  ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, nullptr, &after));
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGWINCH, SIGCONT, SIGQUIT}) {
    EXPECT_EQ(1, sigismember(&seen, sig)) << sig;
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
  }
}

TEST(QuietThread, JoinThrowsWhatTheWorkThrewOnce) {
  QuietThread thread;
  ASSERT_TRUE(thread.Start([] { throw std::runtime_error("part"); }));
  EXPECT_THROW(thread.Join(), std::runtime_error);
  EXPECT_NO_THROW(thread.Join());
  QuietThread never;
  EXPECT_FALSE(never.started());
  EXPECT_NO_THROW(never.Join());
}

// A part that throws, the caller's own or a thread's, leaves no thread
// running behind it (a thread still joinable when it goes ends the process)
// and its exception reaches the caller once every other part has ended.
TEST(RunPartThreads, APartThatThrowsIsCarriedOutOnceEveryPartHasEnded) {
  for (CallerPart caller : {CallerPart::kFirst, CallerPart::kNone}) {
    for (unsigned thrower : {0u, 2u}) {
      constexpr unsigned kParts = 4;
      std::latch all_in(kParts);
      std::atomic<unsigned> ended{0};
      try {
        RunPartThreads(kParts, caller, [&](unsigned k) {
          all_in.arrive_and_wait();  // every part runs at once
          if (k == thrower) throw std::runtime_error("part");
          ++ended;
        });
        ADD_FAILURE() << "nothing thrown";
      } catch (const std::runtime_error&) {
        EXPECT_EQ(kParts - 1, ended.load()) << "part " << thrower;
      }
    }
  }
}

TEST(ThreadsUpTo, StaysBetweenOneAndTheMost) {
  EXPECT_EQ(1u, ThreadsUpTo(1));
  EXPECT_EQ(1u, ThreadsUpTo(0));
  EXPECT_GE(ThreadsUpTo(4), 1u);
  EXPECT_LE(ThreadsUpTo(4), 4u);
}

}  // namespace
}  // namespace common
