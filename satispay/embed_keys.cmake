# cmake -DPRIVATE_KEY=<pem> -DPUBLIC_KEY=<pem> -DKEY_INFO=<file> -DOUTPUT=<file.cc> -P embed_keys.cmake
# Writes a C++ source holding both PEM texts, every line ended by CR LF, as the module
# resources SATISPAY_PRIVATEKEY and SATISPAY_PUBLICKEY, and the line naming the pair
# (satispay/key_info.cmake) as SATISPAY_KEYINFO.

function(pem_literal path out_var)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "Key file not found: ${path}")
  endif()
  file(STRINGS "${path}" lines)
  set(literal "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\r$" "" line "${line}")
    if(NOT line MATCHES "^[-A-Za-z0-9+/= ]*$")
      message(FATAL_ERROR "Unexpected character in PEM file ${path}")
    endif()
    string(APPEND literal "    \"${line}\\r\\n\"\n")
  endforeach()
  if(literal STREQUAL "")
    message(FATAL_ERROR "Empty key file: ${path}")
  endif()
  set(${out_var} "${literal}" PARENT_SCOPE)
endfunction()

# Without a key pair (QVPA_BUILTIN_KEY off) only the line naming it is compiled in.
if(PRIVATE_KEY STREQUAL "")
  set(key_resources "")
else()
  pem_literal("${PRIVATE_KEY}" private_text)
  pem_literal("${PUBLIC_KEY}" public_text)
  set(key_resources "constexpr char kPrivateKey[] =
${private_text}    \"\";
constexpr char kPublicKey[] =
${public_text}    \"\";
")
endif()
file(STRINGS "${KEY_INFO}" key_info LIMIT_COUNT 1 REGEX "^QVPA-KEY-INFO ([a-z]+ [0-9a-f]+|none)$")
set(key_entries "")
if(NOT PRIVATE_KEY STREQUAL "")
  set(key_entries "    {\"SATISPAY_PRIVATEKEY\", {kPrivateKey, sizeof kPrivateKey - 1}},
    {\"SATISPAY_PUBLICKEY\", {kPublicKey, sizeof kPublicKey - 1}},
")
endif()
if(key_info STREQUAL "")
  message(FATAL_ERROR "No key information in ${KEY_INFO}")
endif()

set(content "// Generated at build time from the key pair; not kept in sources.
#include \"satispay/module_resource_table.h\"

namespace qvpa {
namespace {
${key_resources}constexpr char kKeyInfo[] = \"${key_info}\\r\\n\";
constexpr EmbeddedResource kResources[] = {
${key_entries}    {\"SATISPAY_KEYINFO\", {kKeyInfo, sizeof kKeyInfo - 1}},
};
}  // namespace

std::span<const EmbeddedResource> KeyResources() { return kResources; }

}  // namespace qvpa
")

# Rewrite only on change, so dependants are not rebuilt needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
