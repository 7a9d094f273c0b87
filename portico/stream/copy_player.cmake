# Copies mpegts.js and its licences into the web root's player folder.
if(NOT EXISTS ${PACKAGE}/dist/mpegts.js)
  message(FATAL_ERROR "mpegts.js is missing in ${PACKAGE}: run scripts/setup")
endif()
file(MAKE_DIRECTORY ${DST})
file(COPY ${PACKAGE}/dist/mpegts.js ${PACKAGE}/dist/mpegts.js.LICENSE.txt DESTINATION ${DST})
file(COPY_FILE ${PACKAGE}/LICENSE ${DST}/mpegts.js.LICENSE ONLY_IF_DIFFERENT)
