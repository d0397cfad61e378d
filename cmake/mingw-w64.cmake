# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# so std::thread and std::mutex work), against the Windows libraries that
# scripts/windows-deps.sh builds into its cache folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Where scripts/windows-deps.sh put the libraries (it prints the folder).
if(NOT ZEMRAK_WINDOWS_PREFIX)
  if(DEFINED ENV{ZEMRAK_WINDOWS_PREFIX})
    set(ZEMRAK_WINDOWS_PREFIX "$ENV{ZEMRAK_WINDOWS_PREFIX}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(ZEMRAK_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/zemrak-windows/current/prefix")
  else()
    set(ZEMRAK_WINDOWS_PREFIX "$ENV{HOME}/.cache/zemrak-windows/current/prefix")
  endif()
endif()
set(ZEMRAK_WINDOWS_PREFIX "${ZEMRAK_WINDOWS_PREFIX}" CACHE PATH "The Windows libraries' prefix")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEMRAK_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${ZEMRAK_WINDOWS_PREFIX}" /usr/x86_64-w64-mingw32)
set(CMAKE_PREFIX_PATH "${ZEMRAK_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later. The MinGW runtime (libstdc++, libgcc, winpthread)
# is linked into the programs, so they need no DLL of the compiler's; with
# Qt's DLLs (ZEMRAK_WINDOWS_STATIC_RUNTIME=OFF, Qt and the window) they all
# share the runtime's DLLs instead.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEMRAK_WINDOWS_STATIC_RUNTIME)
if(NOT DEFINED ZEMRAK_WINDOWS_STATIC_RUNTIME OR ZEMRAK_WINDOWS_STATIC_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# Boost (header-only parts) comes as Debian's headers through the prefix's
# links folder; its CMake package files are the host's, so find the headers.
set(Boost_NO_BOOST_CMAKE ON)
set(OPENSSL_USE_STATIC_LIBS ON)
