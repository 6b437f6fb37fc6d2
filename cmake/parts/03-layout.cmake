# The source tree's layering: no include runs up a floor (utils, framework, platform,
# context/assets, commands, the program).
add_test(NAME include_floors COMMAND bash ${CMAKE_SOURCE_DIR}/tests/layout/include_floors.sh ${CMAKE_SOURCE_DIR}/src)
