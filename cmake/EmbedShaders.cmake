# Writes each shader in FOLDER to OUTPUT as a row of C++: {group, file name, text}.
# GLSL has no #include, so those lines are replaced here by the files that they name.
file(GLOB names RELATIVE ${FOLDER} ${FOLDER}/*.glsl)
set(rows "")
foreach(name IN LISTS names)
  file(READ ${FOLDER}/${name} text)
  while(text MATCHES "#include \"([^\"]+)\"")
    file(READ ${FOLDER}/${CMAKE_MATCH_1} included)
    string(REPLACE "${CMAKE_MATCH_0}" "${included}" text "${text}")
  endwhile()
  string(APPEND rows "{\"shaders\", \"${name}\", R\"glsl(${text})glsl\"},\n")
endforeach()
file(WRITE ${OUTPUT} "${rows}")
