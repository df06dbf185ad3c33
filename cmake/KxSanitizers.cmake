# Applies the sanitizer choice to every target of the build, the library objects included, so
# tests run the sanitized code that would ship.
if(KX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KX_SANITIZE must be '', 'address' or 'thread'")
endif()

# Fuzz builds instrument everything for libFuzzer's coverage and run under ASan + UBSan.
if(KX_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined
    -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/fuzz-sanitizer-ignorelist.txt)
  add_link_options(-fsanitize=address,undefined)
endif()
