# Copies the web root, the language files and the logos beside the executables.
foreach(pair "webroot;Web" "language;Language" "images;Images")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(EXISTS ${SRC}/${from})
    file(COPY ${SRC}/${from}/ DESTINATION ${DST}/${to})
  endif()
endforeach()
