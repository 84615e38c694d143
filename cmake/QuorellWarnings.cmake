# Every target of the project compiles with these warnings, and a warning fails the build.
add_library(quorell_warnings INTERFACE)
target_compile_options(quorell_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough
  -Wmisleading-indentation)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quorell_warnings INTERFACE -Wduplicated-cond -Wlogical-op)
  # GCC 12 reports overlapping copies inside std::string that cannot happen (GCC bug 105329).
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(quorell_warnings INTERFACE -Wno-restrict)
  endif()
endif()
# With clang, the thread-safety analysis checks the lock annotations of shared objects
# (platform/thread_annotations.h): a field GUARDED_BY a mutex that is touched without it fails the
# build, as every warning does.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(quorell_warnings INTERFACE -Wthread-safety)
endif()
