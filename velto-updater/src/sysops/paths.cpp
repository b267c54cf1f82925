// Path text operations: components are found by scanning back from the end,
// so no operation builds a list of them.
#include "sysops/paths.hpp"

namespace velto {

namespace {

enum class ComponentKind { Root, CurrentDir, ParentDir, Name };

struct Component {
  ComponentKind kind;
  std::size_t start;  // offset of the component's first byte in the path
  std::size_t size;
};

// The last component that counts: trailing separators and "." components are
// passed over, but a leading "." of a relative path is a component of its own.
std::optional<Component> last_component(std::string_view path) {
  std::size_t end = path.size();
  for (;;) {
    while (end > 1 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    if (end == 1 && path[0] == '/') return Component{ComponentKind::Root, 0, 1};
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view text = path.substr(start, end - start);
    if (text == ".") {
      if (start == 0) return Component{ComponentKind::CurrentDir, 0, 1};
      end = start;
      continue;
    }
    const ComponentKind kind = text == ".." ? ComponentKind::ParentDir : ComponentKind::Name;
    return Component{kind, start, text.size()};
  }
}

}  // namespace

std::optional<std::string_view> last_name(std::string_view path) {
  const std::optional<Component> last = last_component(path);
  if (!last) return std::nullopt;
  switch (last->kind) {
    case ComponentKind::Root:
    case ComponentKind::CurrentDir:
    case ComponentKind::ParentDir:
      return std::nullopt;
    case ComponentKind::Name:
      return path.substr(last->start, last->size);
  }
  return std::nullopt;  // not reached: every kind is handled above
}

std::optional<std::string_view> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view without_trailing_separators(std::string_view path) {
  std::size_t end = path.size();
  for (;;) {
    // Position 0 is either the root or the first byte of a component, and
    // neither is ever cut.
    while (end > 1 && path[end - 1] == '/') --end;
    if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
      --end;
      continue;
    }
    return path.substr(0, end);
  }
}

std::optional<std::string> parent_path(std::string_view path) {
  const std::optional<Component> last = last_component(path);
  if (!last || last->kind == ComponentKind::Root) return std::nullopt;
  return std::string(without_trailing_separators(path.substr(0, last->start)));
}

std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty() || name.starts_with('/')) return std::string(name);
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out += base;
  if (!base.ends_with('/')) out += '/';
  out += name;
  return out;
}

}  // namespace velto
