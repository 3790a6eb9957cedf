# Fails when a Windows executable imports a DLL that not every Windows has
# (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll, ...): reads
# each one's import table with objdump.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXECUTABLES="a.exe;b.exe" -P check_windows_imports.cmake
cmake_minimum_required(VERSION 3.16)

# Windows' own libraries, and its C runtimes (msvcrt, or the Universal CRT
# and its api-ms-win-crt-* sets).
set(allowed_dlls kernel32.dll msvcrt.dll ucrtbase.dll advapi32.dll bcrypt.dll shell32.dll)
set(allowed_pattern "^api-ms-win-crt-[a-z0-9-]+\\.dll$")

if(NOT OBJDUMP OR NOT EXECUTABLES)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DEXECUTABLES=... -P check_windows_imports.cmake")
endif()

set(failed FALSE)
foreach(executable IN LISTS EXECUTABLES)
  execute_process(COMMAND "${OBJDUMP}" -p "${executable}"
                  OUTPUT_VARIABLE headers ERROR_VARIABLE objdump_error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${executable} failed: ${objdump_error}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
  if(NOT imports)
    message(FATAL_ERROR "${executable}: no import table found")
  endif()
  set(names "")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
    string(STRIP "${dll}" dll)
    list(APPEND names "${dll}")
    string(TOLOWER "${dll}" dll_lower)
    if(NOT dll_lower IN_LIST allowed_dlls AND NOT dll_lower MATCHES "${allowed_pattern}")
      message(SEND_ERROR "${executable} imports ${dll}, which not every Windows has")
      set(failed TRUE)
    endif()
  endforeach()
  message(STATUS "${executable}: ${names}")
endforeach()
if(failed)
  message(FATAL_ERROR "link these executables with -static -static-libgcc -static-libstdc++")
endif()
