// model_terminal.h: a terminal that does only what the console asks of one,
// for checking the console's bytes against each kind of right margin: UTF-8
// glyphs of one cell each, CR, LF, ESC [ n A/B/C/D and ESC [ ? n h/l; after a glyph in the last column the
// cursor waits there to wrap, goes to the next row at once, or stays. Rows
// are never scrolled away.
#ifndef TESTS_SUPPORT_MODEL_TERMINAL_H_
#define TESTS_SUPPORT_MODEL_TERMINAL_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class ModelTerminal {
 public:
  enum class Margin { kPendingWrap, kWrapAtOnce, kNoWrap };

  ModelTerminal(int width, Margin margin) : width_(width), margin_(margin) {}

  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        int n = 0;
        bool private_mode = end < bytes.size() && bytes[end] == '?';
        if (private_mode) ++end;  // the cursor shown or hidden: no move
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9')
          n = n * 10 + (bytes[end++] - '0');
        if (end < bytes.size() && !private_mode) Move(bytes[end], std::max(n, 1));
        i = end;
      } else if (c == '\x1b') {
        ++i;  // two-byte sequences (none expected) are stepped over
      } else if (c == '\r') {
        column_ = 0;
        pending_ = false;
      } else if (c == '\n') {
        ++row_;
        pending_ = false;
      } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
        if (last_ != nullptr) *last_ += c;  // the rest of a UTF-8 glyph
      } else if (static_cast<unsigned char>(c) >= ' ') {
        Put(c);
      }
    }
  }

  // The rows, trailing blanks and trailing empty rows left out.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const std::vector<std::string>& cells : rows_) {
      std::string row;
      for (const std::string& cell : cells) row += cell;
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  void Move(char how, int n) {
    pending_ = false;
    if (how == 'A') row_ = std::max(0, row_ - n);
    if (how == 'B') row_ += n;
    if (how == 'C') column_ = std::min(width_ - 1, column_ + n);
    if (how == 'D') column_ = std::max(0, column_ - n);
  }

  void Put(char c) {
    if (pending_) {
      ++row_;
      column_ = 0;
      pending_ = false;
    }
    if (rows_.size() <= static_cast<std::size_t>(row_)) rows_.resize(row_ + 1);
    std::vector<std::string>& row = rows_[static_cast<std::size_t>(row_)];
    if (row.size() <= static_cast<std::size_t>(column_))
      row.resize(column_ + 1, " ");
    last_ = &row[static_cast<std::size_t>(column_)];
    *last_ = std::string(1, c);
    if (column_ < width_ - 1) {
      ++column_;
    } else if (margin_ == Margin::kPendingWrap) {
      pending_ = true;
    } else if (margin_ == Margin::kWrapAtOnce) {
      ++row_;
      column_ = 0;
    }
  }

  int width_;
  Margin margin_;
  int row_ = 0, column_ = 0;
  bool pending_ = false;
  std::vector<std::vector<std::string>> rows_;  // cells
  std::string* last_ = nullptr;                  // the cell written last
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_MODEL_TERMINAL_H_
