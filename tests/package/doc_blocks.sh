# doc_blocks.sh: the command blocks of the documents, for the tests that run
# them as they stand. Sourced.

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
