# Turns the message catalogue into a C++ source holding its bytes, so that the
# executable finds the catalogue by a fixed identity (type "TXT", number 181).
# It also refuses a catalogue that does not hold exactly the expected keys.
file(READ "${INPUT}" hex HEX)
file(STRINGS "${INPUT}" lines)
set(keys 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[A-Za-z][A-Za-z0-9_.]*[ \t]*=")
    math(EXPR keys "${keys} + 1")
  endif()
endforeach()
if(NOT keys EQUAL 95)
  message(FATAL_ERROR "messages.ini holds ${keys} keys; the catalogue must hold exactly 95")
endif()
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE "${OUTPUT}" "// Generated from resources/messages.ini; do not edit.\n#include <cstddef>\nnamespace quorvane::core::embedded {\nextern const unsigned char kCatalogueBytes[];\nextern const std::size_t kCatalogueSize;\nconst unsigned char kCatalogueBytes[] = {${body} 0};\nconst std::size_t kCatalogueSize = ${size};\n}\n")
