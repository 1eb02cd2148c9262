# Files built into the core: each becomes a generated header holding its bytes,
# regenerated whenever the file changes.
set(QX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# qx_embed_file(<target> <symbol> <input file> <header under generated/>)
function(qx_embed_file target symbol input header)
  set(output ${QX_GENERATED_DIR}/${header})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
