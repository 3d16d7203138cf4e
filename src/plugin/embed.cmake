# Writes a C++ source that carries the plugin's two files byte for byte.
# Usage: cmake -DSCRIPT=<Tessaly.lua> -DDESCRIPTOR=<Tessaly.xml> -DOUTPUT=<file.cpp> -P embed.cmake
# Defines in namespace tessaly::plugin::embedded the arrays kScript and kDescriptor (each with a
# terminating zero that is not counted) and their byte counts kScriptSize and kDescriptorSize.

function(embed_file symbol path outvar)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  # Sixteen bytes (32 hex digits) per line, then each byte as a character literal.
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
         "\\1 " hex "${hex}")
  string(REGEX REPLACE "([^ ]+ [^ ]+ [^ ]+ [^ ]+ )" "\\1\n" hex "${hex}")
  string(REPLACE " " "" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(text "extern const char ${symbol}[];\nextern const std::size_t ${symbol}Size;\n")
  string(APPEND text "const char ${symbol}[] = {\n${bytes}'\\0'};\n")
  string(APPEND text "const std::size_t ${symbol}Size = ${size};\n")
  set(${outvar} "${text}" PARENT_SCOPE)
endfunction()

foreach(var SCRIPT DESCRIPTOR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake: ${var} is not set")
  endif()
endforeach()

embed_file(kScript "${SCRIPT}" script)
embed_file(kDescriptor "${DESCRIPTOR}" descriptor)
file(WRITE "${OUTPUT}"
  "// Generated at build time from Tessaly.lua and Tessaly.xml; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace tessaly::plugin::embedded {\n"
  "${script}${descriptor}"
  "}  // namespace tessaly::plugin::embedded\n")
