# cmake -DOPENSSL=<openssl> -DPRIVATE_KEY=<pem> -DPUBLIC_KEY=<pem> -DKIND=<product|development>
#       -DOUTPUT=<file> -P key_info.cmake
# Writes "QVPA-KEY-INFO <kind> <fingerprint>": the fingerprint is the SHA-256 of the public
# key's DER (SubjectPublicKeyInfo), in hex. Refuses a public.pem that is not the public half of
# private.pem: a shop registered with that public key could not verify any signature.
get_filename_component(work "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND "${OPENSSL}" pkey -in "${PRIVATE_KEY}" -pubout -outform DER
                        -out "${work}/from_private.der"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot read the private key ${PRIVATE_KEY}: ${err}")
endif()
execute_process(COMMAND "${OPENSSL}" pkey -pubin -in "${PUBLIC_KEY}" -outform DER
                        -out "${work}/public.der"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot read the public key ${PUBLIC_KEY}: ${err}")
endif()
file(SHA256 "${work}/from_private.der" from_private)
file(SHA256 "${work}/public.der" fingerprint)
file(REMOVE "${work}/from_private.der" "${work}/public.der")
if(NOT from_private STREQUAL fingerprint)
  message(FATAL_ERROR "${PUBLIC_KEY} is not the public key of ${PRIVATE_KEY}")
endif()

file(WRITE "${OUTPUT}" "QVPA-KEY-INFO ${KIND} ${fingerprint}\n")
