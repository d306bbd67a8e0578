# stamp.cmake: every program file carries the SHA-256 digest of its own
# bytes, which it checks at start. The stamping tool writes that digest
# into the linked file as a post-link step.
#
# The tool is defined here, before the programs that use it, and builds
# from its own sources plus the shared digest code only.

find_package(OpenSSL REQUIRED)

add_executable(movri_stamp_tool
  ${PROJECT_SOURCE_DIR}/tools/stamp/main.cc
  ${PROJECT_SOURCE_DIR}/tools/stamp/stamp_file.cc
  ${PROJECT_SOURCE_DIR}/common/digest_field.cc
)
target_include_directories(movri_stamp_tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(movri_stamp_tool PRIVATE project_warnings OpenSSL::Crypto)
set_target_properties(movri_stamp_tool PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)

# Stamps `target` after every link. The file is built as it will be
# installed (no build-tree RPATH), so installing copies it byte for byte
# and the stamp stays valid.
function(movri_stamp target)
  add_dependencies(${target} movri_stamp_tool)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:movri_stamp_tool> $<TARGET_FILE:${target}>
    COMMENT "Stamping ${target} with the digest of its file"
    VERBATIM)
endfunction()
