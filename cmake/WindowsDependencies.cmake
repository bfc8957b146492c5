# The libraries of the Windows cross build, as the same targets the Linux build finds:
# OpenSSL, pugixml and simdjson built for the target by scripts/test-windows.sh (static,
# under OV8_WIN_DEPS), Boost and fmt header-only from the host's headers, GoogleTest from
# its installed package configuration.
if(NOT EXISTS "${OV8_WIN_DEPS}/lib/libssl.a")
  message(FATAL_ERROR "No libraries for the target under ${OV8_WIN_DEPS}: run scripts/test-windows.sh")
endif()

# Windows 10 interfaces; <windows.h> without min/max macros and without the rarely used parts.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Win64 does not keep the stack 32-byte aligned for AVX spills (GCC bug 54412).
add_compile_options(-Wa,-muse-unaligned-vector-move)
# One self-contained .exe each: no mingw runtime DLLs to find at run time.
add_link_options(-static)

function(_ov8_win_library target)
  cmake_parse_arguments(L "" "" "FILES;DEFINITIONS;INCLUDES;LIBS" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_LINK_LIBRARIES "${L_FILES};${L_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINITIONS}"
    INTERFACE_INCLUDE_DIRECTORIES "${L_INCLUDES}")
endfunction()

set(_ov8_inc ${OV8_WIN_DEPS}/include)
set(_ov8_host_inc ${OV8_WIN_DEPS}/host-include)
_ov8_win_library(Boost::headers INCLUDES ${_ov8_host_inc} LIBS ws2_32 mswsock
  DEFINITIONS BOOST_ALL_NO_LIB)
_ov8_win_library(fmt::fmt INCLUDES ${_ov8_host_inc} DEFINITIONS FMT_HEADER_ONLY)
_ov8_win_library(OpenSSL::Crypto FILES ${OV8_WIN_DEPS}/lib/libcrypto.a INCLUDES ${_ov8_inc}
  LIBS ws2_32 crypt32 bcrypt user32 advapi32)
_ov8_win_library(OpenSSL::SSL FILES ${OV8_WIN_DEPS}/lib/libssl.a LIBS OpenSSL::Crypto)
_ov8_win_library(pugixml::pugixml FILES ${OV8_WIN_DEPS}/lib/libpugixml.a INCLUDES ${_ov8_inc})
_ov8_win_library(simdjson::simdjson FILES ${OV8_WIN_DEPS}/lib/libsimdjson.a INCLUDES ${_ov8_inc})
