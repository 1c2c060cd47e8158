# The built-in key pair of a build tree, and the line that names it.
# In: QVPA_KEY_DIR (the product's pair: private.pem and public.pem, kept outside the
# repository), QVPA_KEY_BITS (size of a generated development pair), QVPA_BUILTIN_KEY (OFF: no
# pair; the pem variables are then empty and QVPA_KEY_KIND is "none").
# Out: QVPA_PRIVATE_KEY_PEM, QVPA_PUBLIC_KEY_PEM, QVPA_KEY_INFO (a file holding
# "QVPA-KEY-INFO <product|development> <SHA-256 of the public key's DER, hex>") and the target
# qvpa_key_pair that makes them. Every target that reads one of these files depends on
# qvpa_key_pair: the one rule that makes them then runs once per tree, so every module of the
# tree carries the same pair.
find_program(QVPA_OPENSSL_EXECUTABLE openssl REQUIRED)
set(QVPA_KEY_INFO ${CMAKE_CURRENT_BINARY_DIR}/keys/key_info.txt)
if(DEFINED QVPA_BUILTIN_KEY AND NOT QVPA_BUILTIN_KEY)
  # No key pair at all: GENERATE_KEYID makes each till's own key, and a device without one
  # fails before it sends anything. The line naming the pair says so.
  set(QVPA_PRIVATE_KEY_PEM "")
  set(QVPA_PUBLIC_KEY_PEM "")
  set(QVPA_KEY_KIND none)
  # A file of its own, so that the tree's line of a pair stays as its rule made it.
  set(QVPA_KEY_INFO ${CMAKE_CURRENT_BINARY_DIR}/keys/key_info_none.txt)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/keys)
  file(WRITE ${QVPA_KEY_INFO} "QVPA-KEY-INFO none\n")
  add_custom_target(qvpa_key_pair)
  return()
endif()
if(QVPA_KEY_DIR)
  set(QVPA_PRIVATE_KEY_PEM ${QVPA_KEY_DIR}/private.pem)
  set(QVPA_PUBLIC_KEY_PEM ${QVPA_KEY_DIR}/public.pem)
  foreach(pem IN ITEMS ${QVPA_PRIVATE_KEY_PEM} ${QVPA_PUBLIC_KEY_PEM})
    if(NOT EXISTS ${pem})
      message(FATAL_ERROR "QVPA_KEY_DIR=${QVPA_KEY_DIR} holds no ${pem}: the folder must hold "
                          "the product key pair as private.pem and public.pem")
    endif()
  endforeach()
  set(QVPA_KEY_KIND product)
else()
  message(WARNING "QVPA_KEY_DIR is not set: this build generates a development key pair of its "
                  "own. Its modules cannot serve shops registered with the product key; release "
                  "builds take the product pair with -DQVPA_KEY_DIR=<folder> (make dist).")
  set(QVPA_PRIVATE_KEY_PEM ${CMAKE_CURRENT_BINARY_DIR}/keys/private.pem)
  set(QVPA_PUBLIC_KEY_PEM ${CMAKE_CURRENT_BINARY_DIR}/keys/public.pem)
  add_custom_command(
    OUTPUT ${QVPA_PRIVATE_KEY_PEM} ${QVPA_PUBLIC_KEY_PEM}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/keys
    COMMAND ${QVPA_OPENSSL_EXECUTABLE} genrsa -traditional -out ${QVPA_PRIVATE_KEY_PEM} ${QVPA_KEY_BITS}
    COMMAND ${QVPA_OPENSSL_EXECUTABLE} rsa -in ${QVPA_PRIVATE_KEY_PEM} -pubout
            -out ${QVPA_PUBLIC_KEY_PEM}
    COMMENT "Generating the built-in ${QVPA_KEY_BITS}-bit RSA key pair (development key)"
    VERBATIM)
  set(QVPA_KEY_KIND development)
endif()
add_custom_command(
  OUTPUT ${QVPA_KEY_INFO}
  COMMAND ${CMAKE_COMMAND} -DOPENSSL=${QVPA_OPENSSL_EXECUTABLE} -DPRIVATE_KEY=${QVPA_PRIVATE_KEY_PEM}
          -DPUBLIC_KEY=${QVPA_PUBLIC_KEY_PEM} -DKIND=${QVPA_KEY_KIND} -DOUTPUT=${QVPA_KEY_INFO}
          -P ${CMAKE_CURRENT_LIST_DIR}/key_info.cmake
  DEPENDS ${QVPA_PRIVATE_KEY_PEM} ${QVPA_PUBLIC_KEY_PEM} ${CMAKE_CURRENT_LIST_DIR}/key_info.cmake
  COMMENT "Naming the built-in key pair (${QVPA_KEY_KIND} key)"
  VERBATIM)
add_custom_target(qvpa_key_pair DEPENDS ${QVPA_PRIVATE_KEY_PEM} ${QVPA_PUBLIC_KEY_PEM} ${QVPA_KEY_INFO})
