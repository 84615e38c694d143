# QUORELL_SANITIZER=asan builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# QUORELL_SANITIZER=tsan with ThreadSanitizer. Both keep frame pointers for readable reports.
if(QUORELL_SANITIZER STREQUAL "asan")
  set(_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(QUORELL_SANITIZER STREQUAL "tsan")
  set(_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QUORELL_SANITIZER STREQUAL "")
  message(FATAL_ERROR "QUORELL_SANITIZER must be empty, 'asan' or 'tsan', not '${QUORELL_SANITIZER}'")
endif()
if(_flags)
  add_compile_options(${_flags})
  add_link_options(${_flags})
endif()
