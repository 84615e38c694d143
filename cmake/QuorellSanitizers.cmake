# QUORELL_SANITIZER=asan builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# QUORELL_SANITIZER=tsan with ThreadSanitizer. Both keep frame pointers for readable reports.
if(QUORELL_SANITIZER STREQUAL "asan")
  # Without the vptr check: shared libraries built without it (WebKitGTK's JavaScriptCore)
  # release their std::shared_ptr blocks through the program's own, instrumented copy of
  # libstdc++'s inline code, which the dynamic linker prefers; that copy cannot see their types
  # and reports objects that are fine.
  set(_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
             -fno-omit-frame-pointer)
elseif(QUORELL_SANITIZER STREQUAL "tsan")
  set(_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QUORELL_SANITIZER STREQUAL "")
  message(FATAL_ERROR "QUORELL_SANITIZER must be empty, 'asan' or 'tsan', not '${QUORELL_SANITIZER}'")
endif()
if(_flags)
  add_compile_options(${_flags})
  add_link_options(${_flags})
  # GCC 12's flow analysis reports false "maybe uninitialized" inside std::regex and
  # std::function once the sanitizers instrument them with optimisation on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# QUORELL_BUILD_FUZZERS (clang only) instruments every library for libFuzzer's coverage; the fuzz
# targets in fuzz/ add the fuzzer's own main.
if(QUORELL_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORELL_BUILD_FUZZERS needs clang (the 'fuzz' preset selects it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
