# Writes the C++ source that carries the shipped content files as the
# server's built-in item and recipe lists, byte for byte, so the files stay
# the one copy of that text.
#   cmake -DITEMS=<items.json> -DRECIPES=<recipes.json> -DOUTPUT=<file.cpp> -P embed_content.cmake
function(orvel_bytes_of path out_var)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

orvel_bytes_of("${ITEMS}" items_bytes)
orvel_bytes_of("${RECIPES}" recipes_bytes)

file(WRITE "${OUTPUT}.tmp" "// Generated from content/items.json and content/recipes.json by
// cmake/embed_content.cmake: edit those files, not this one.
#include \"simulation/content_codec.hpp\"

namespace orvel::simulation {
namespace {
constexpr unsigned char kItems[] = {${items_bytes}0};
constexpr unsigned char kRecipes[] = {${recipes_bytes}0};
}  // namespace

std::string_view builtin_items_json() noexcept {
  return {reinterpret_cast<const char*>(kItems), sizeof kItems - 1};
}

std::string_view builtin_recipes_json() noexcept {
  return {reinterpret_cast<const char*>(kRecipes), sizeof kRecipes - 1};
}

}  // namespace orvel::simulation
")
# Only a changed text touches the output, so an unchanged one rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
