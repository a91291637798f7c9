# SPDX-License-Identifier: MIT
# Sources a library needs at run time, built into it so that nothing is
# read from files when it runs. Each call puts a generated header into
# <build>/embedded/ and that folder on the target's private include path.

# kiv_embed_text(target SYMBOL file): the file's text as `SYMBOL`, in
# "embedded/<file name>.h".
function(kiv_embed_text target symbol file)
  get_filename_component(source ${file} ABSOLUTE)
  get_filename_component(name ${file} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.h)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kiv_embed_spirv(target shader... [INCLUDES dir...]): each GLSL shader
# compiled for Vulkan 1.1 by glslc (KIV_GLSLC, found with the Vulkan backend) into
# "embedded/<shader file name>.spv.inc", a braced list of 32-bit words to
# initialise an array with. glslc writes which files the shader included,
# so editing one rebuilds it.
function(kiv_embed_spirv target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "INCLUDES")
  set(include_flags)
  foreach(dir IN LISTS arg_INCLUDES)
    list(APPEND include_flags -I ${dir})
  endforeach()
  foreach(shader IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(source ${shader} ABSOLUTE)
    get_filename_component(name ${shader} NAME)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.spv.inc)
    add_custom_command(OUTPUT ${output}
      COMMAND ${KIV_GLSLC} --target-env=vulkan1.1 -O -Werror -mfmt=c ${include_flags}
              -MD -MF ${output}.d -MT ${output} -o ${output} ${source}
      DEPENDS ${source}
      DEPFILE ${output}.d
      COMMENT "Compiling ${name} to SPIR-V"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endforeach()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
