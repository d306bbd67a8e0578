# doc_blocks.sh: the command blocks of the documents, for the tests that run
# them as they stand, and what those tests share. Sourced.

# Counts and prints what went wrong; the test ends by testing $failures.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Installs the built programs, byte for byte, into $scratch/prefix/bin and
# sets $prefix.
install_programs() {
  prefix=$scratch/prefix
  mkdir -p "$prefix/bin"
  local program
  for program in MOVRISKA.EXE MOVRIPEL.EXE; do
    install -m 755 "$build/$program" "$prefix/bin/$program"
  done
}

# collect_blocks ARRAY COUNT WHAT TEXT DOCUMENT...: appends to ARRAY the
# blocks of each DOCUMENT that contain TEXT; a document that has not COUNT
# of them fails, named, with WHAT saying what they are.
collect_blocks() {
  local -n into=$1
  local count=$2 what=$3 text=$4 document block found
  shift 4
  for document in "$@"; do
    found=0
    while IFS= read -r -d '' block; do
      into+=("$block")
      found=$((found + 1))
    done < <(blocks "$document" "$text")
    [ "$found" -eq "$count" ] || fail "$(basename "$document") has $found $what, expected $count"
  done
}

# Prints the blocks of FILE (fenced blocks of markdown, or .nf/.fi blocks
# of a manual page with their roff escapes undone) that contain TEXT, each
# ended by a NUL byte.
blocks() {
  local file=$1 text=$2
  case $file in
    *.md)
      awk '/^```/ { if (in_block) printf "%s%c", block, 0; in_block = !in_block; block = ""; next }
           in_block { block = block $0 "\n" }' "$file"
      ;;
    *)
      awk '/^\.nf/ { in_block = 1; block = ""; next }
           /^\.fi/ { if (in_block) printf "%s%c", block, 0; in_block = 0; next }
           in_block { block = block $0 "\n" }' "$file" |
        sed -z -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\(rs/\\/g' -e 's/\\&//g'
      ;;
  esac | while IFS= read -r -d '' block; do
    if [[ $block == *"$text"* ]]; then printf '%s\0' "$block"; fi
  done
}
