# Copies the QR code library (its licence is in the file's head) into the web root's qr folder.
if(NOT EXISTS ${PACKAGE}/qrcode.js)
  message(FATAL_ERROR "qrcode-generator is missing in ${PACKAGE}: run scripts/setup")
endif()
file(MAKE_DIRECTORY ${DST})
file(COPY ${PACKAGE}/qrcode.js DESTINATION ${DST})
