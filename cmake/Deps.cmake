# Third-party libraries: zlib, TinyXML, GNU gettext's libintl, POSIX threads and GoogleTest.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

if(WIN32)
  find_library(KOVRA_ZLIB NAMES libz.a z REQUIRED)
  find_library(KOVRA_TINYXML NAMES libtinyxml.a tinyxml REQUIRED)
  find_library(KOVRA_INTL NAMES libintl.a intl REQUIRED)
  find_path(KOVRA_TINYXML_INCLUDE tinyxml.h REQUIRED)
  find_path(KOVRA_INTL_INCLUDE libintl.h REQUIRED)
  find_path(KOVRA_ZLIB_INCLUDE zlib.h REQUIRED)
  add_library(kovra_deps INTERFACE)
  target_include_directories(kovra_deps SYSTEM INTERFACE
    ${KOVRA_TINYXML_INCLUDE} ${KOVRA_INTL_INCLUDE} ${KOVRA_ZLIB_INCLUDE})
  target_compile_definitions(kovra_deps INTERFACE TIXML_USE_STL)
  target_link_libraries(kovra_deps INTERFACE ${KOVRA_TINYXML} ${KOVRA_INTL} ${KOVRA_ZLIB}
    Threads::Threads winmm ws2_32 comctl32 comdlg32 shell32 gdi32 user32 kernel32)
else()
  find_library(KOVRA_ZLIB NAMES z PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH REQUIRED)
  find_library(KOVRA_TINYXML NAMES tinyxml PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH REQUIRED)
  add_library(kovra_deps INTERFACE)
  # libintl is part of glibc.
  target_compile_definitions(kovra_deps INTERFACE TIXML_USE_STL)
  target_link_libraries(kovra_deps INTERFACE ${KOVRA_TINYXML} ${KOVRA_ZLIB} Threads::Threads dl rt)
endif()

# GoogleTest from the Debian source package, built here for the target.
set(KOVRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${KOVRA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
