/*
 * Reads the quoted includes of a source tree into a graph, prints a summary by layer and reports
 * the includes that break a rule. RunIncludeLayers drives it: ReadIncludeGraph lists the files and
 * parses their lines, PrintLayers sums them up, and CheckIncludes tests each include by itself
 * before FindCircles walks the graph as a whole. Both the layer and the format of a file come from
 * the start of its path alone, so paths must be relative to the root and use forward slashes. The
 * order of the Layer values is the rule itself, as layers are compared by it.
 */
#include "tools/include_layers_lib.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

namespace {

namespace fs = std::filesystem;

// Lowest first; a file may include its own layer or a lower one.
enum class Layer { Platform, Formats, Core, FrontEnds, Above, Outside };

// Only these folders are read. Each one also needs a branch in LayerOf, or its files would count
// as Outside and be missing from the printed summary.
const char* const kFolders[] = {"platform", "media", "avi", "quicktime", "core", "cli",
                                "shell",    "tools", "bench", "fuzz",    "tests"};

bool Under(std::string_view path, std::string_view folder) { return path.starts_with(folder); }

// The prefixes end in a slash so that a folder whose name merely starts alike, such as "core2/",
// is not taken for core.
Layer LayerOf(std::string_view path) {
  if (Under(path, "platform/")) return Layer::Platform;
  if (Under(path, "media/") || Under(path, "avi/") || Under(path, "quicktime/")) return Layer::Formats;
  if (Under(path, "core/")) return Layer::Core;
  if (Under(path, "cli/") || Under(path, "shell/")) return Layer::FrontEnds;
  if (Under(path, "tests/") || Under(path, "tools/") || Under(path, "bench/") || Under(path, "fuzz/"))
    return Layer::Above;
  return Layer::Outside;
}

const char* LayerName(Layer layer) {
  switch (layer) {
    case Layer::Platform: return "platform";
    case Layer::Formats: return "formats";
    case Layer::Core: return "core";
    case Layer::FrontEnds: return "front ends";
    case Layer::Above: return "tests, tools";
    case Layer::Outside: break;
  }
  return "elsewhere";
}

bool IsWindow(std::string_view path) { return Under(path, "platform/window/"); }

// Which format a file belongs to; media/ is shared by both.
std::string_view FormatOf(std::string_view path) {
  if (Under(path, "avi/")) return "avi/";
  if (Under(path, "quicktime/")) return "quicktime/";
  if (Under(path, "media/")) return "media/";
  return "";
}

// A prefix test, so "build-asan" is left out as well as "build".
bool SkippedFolder(const fs::path& dir) {
  const std::string name = dir.filename().string();
  return name == ".git" || name.starts_with("build");
}

bool IsSource(const fs::path& file) { return file.extension() == ".h" || file.extension() == ".cpp"; }

// The quoted include on a line, or "" (angle brackets are system headers).
// `inComment` carries a block comment from one line to the next.
std::string QuotedInclude(std::string_view line, bool* inComment) {
  if (*inComment) {
    const size_t end = line.find("*/");
    if (end == std::string_view::npos) return "";
    *inComment = false;
    line.remove_prefix(end + 2);
  }
  const size_t open = line.find("/*");
  if (open != std::string_view::npos && line.find("*/", open + 2) == std::string_view::npos) *inComment = true;
  auto skipSpace = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipSpace();
  // The hash must be the first thing after the blanks, which also rules out an include behind
  // "//".
  if (!line.starts_with('#')) return "";
  line.remove_prefix(1);
  skipSpace();
  if (!line.starts_with("include")) return "";
  line.remove_prefix(7);
  skipSpace();
  if (!line.starts_with('"')) return "";
  line.remove_prefix(1);
  const size_t close = line.find('"');
  if (close == std::string_view::npos) return "";
  return std::string(line.substr(0, close));
}

// Why an include breaks a layer rule, or "" when it keeps them all.
std::string LayerBreak(const std::string& file, const std::string& target) {
  const Layer from = LayerOf(file);
  const Layer to = LayerOf(target);
  if (from == Layer::Above) return "";
  // Needed apart from the layer comparison, since the window files count as Platform, which every
  // layer may otherwise include.
  if (IsWindow(target) && !IsWindow(file) && !Under(file, "shell/"))
    return "the window layer is for the desktop shell only";
  // Outside is the highest value, so the comparison further down would report this as an include
  // up a layer.
  if (to == Layer::Outside) return "is outside the layered folders";
  // Core lies above the formats, so its one permitted header has to be let through before the
  // general test.
  if (from == Layer::Formats && to == Layer::Core) {
    if (target == "core/messages.h") return "";
    return "runs up a layer: formats -> core (of core/ only core/messages.h)";
  }
  if (to > from) return std::string("runs up a layer: ") + LayerName(from) + " -> " + LayerName(to);
  if (from == Layer::Formats && to == Layer::Formats) {
    const std::string_view a = FormatOf(file), b = FormatOf(target);
    if (a == "media/" && b != "media/") return "media/ is shared by both formats and includes neither";
    if (a != b && b != "media/")
      return "runs between the formats: " + std::string(a) + " -> " + std::string(b);
    if (a == "quicktime/" && b == "quicktime/" && target != "quicktime/atoms.h") {
      // Files directly in quicktime/ have the side "", which differs from both "read" and "write".
      // Apart from atoms.h, they therefore cannot be included from either folder, nor include from
      // it.
      auto side = [](std::string_view path) -> std::string_view {
        if (Under(path, "quicktime/read/")) return "read";
        if (Under(path, "quicktime/write/")) return "write";
        return "";
      };
      if (side(file) != side(target)) return "quicktime/read/ and quicktime/write/ share only quicktime/atoms.h";
    }
  }
  return "";
}

// Every include that closes a circle: a depth-first walk in name order
// reports each edge back onto its own path, with the circle it closes.
void FindCircles(const IncludeGraph& graph, std::vector<IncludeFinding>* findings) {
  // emplace keeps the first entry, so a target included twice is reported at its earlier line.
  std::map<std::string, std::map<std::string, int>> edges;  // file -> target -> first line
  for (const IncludeLine& inc : graph.includes)
    if (inc.found) edges[inc.file].emplace(inc.target, inc.line);

  // Unseen must stay first: marks[...] creates a missing entry with the value zero.
  enum class Mark { Unseen, OnPath, Done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& node) {
    marks[node] = Mark::OnPath;
    path.push_back(node);
    // The recursive visit may add entries to edges while this loop runs; that is allowed because
    // inserting into a std::map leaves references and iterators valid.
    for (const auto& [target, line] : edges[node]) {
      const Mark mark = marks[target];
      if (mark == Mark::Unseen) {
        visit(target);
      } else if (mark == Mark::OnPath) {
        std::string circle;
        // The path from the target up to this node is the circle. With a, b and c on the path and
        // c including a, this gives "a -> b -> c -> ", and the target is added once more to close
        // it.
        for (auto it = std::find(path.begin(), path.end(), target); it != path.end(); ++it) circle += *it + " -> ";
        findings->push_back({node, line, target, "closes a circle: " + circle + target});
      }
    }
    path.pop_back();
    // A finished node is not walked again, which keeps the work to one visit per file and stops
    // shared headers from being reported as circles.
    marks[node] = Mark::Done;
  };
  for (const std::string& file : graph.files)
    if (marks[file] == Mark::Unseen) visit(file);
}

// How an include's target is named in the layer summary: the layer, except
// for the window layer and for anything above the including file's layer.
std::tuple<int, int, std::string> SummaryName(const std::string& file, const std::string& target) {
  const Layer from = LayerOf(file), to = LayerOf(target);
  // The leading 1 sorts these full paths behind the layer names, which start with 0. The negated
  // layer then puts the highest layer first.
  if (to > from || to == Layer::Outside) return {1, 0, target};
  if (IsWindow(target)) return {0, -static_cast<int>(to), "platform/window"};
  return {0, -static_cast<int>(to), LayerName(to)};
}

}  // namespace

IncludeGraph ReadIncludeGraph(const fs::path& root) {
  IncludeGraph graph;
  for (const char* folder : kFolders) {
    std::error_code ec;
    if (!fs::is_directory(root / folder, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root / folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind)) {
        // The folder itself has been reached already; this only stops the next increment from
        // entering it.
        if (SkippedFolder(it->path())) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(kind) && IsSource(it->path()))
        graph.files.push_back(fs::relative(it->path(), root).generic_string());
    }
  }
  // Directory order is unspecified, and FindCircles picks the include it reports by the order of
  // its walk, so sorting keeps the output the same from run to run.
  std::sort(graph.files.begin(), graph.files.end());
  for (const std::string& file : graph.files) {
    std::ifstream in(root / file);
    std::string text;
    bool inComment = false;
    for (int line = 1; std::getline(in, text); ++line) {
      std::string target = QuotedInclude(text, &inComment);
      if (target.empty()) continue;
      std::error_code ec;
      // Looked up from the root only, so "job.h" is missing even when it lies beside the including
      // file. This must come before target is moved into the graph.
      const bool found = fs::is_regular_file(root / target, ec);
      graph.includes.push_back({file, line, std::move(target), found});
    }
  }
  return graph;
}

std::vector<IncludeFinding> CheckIncludes(const IncludeGraph& graph) {
  std::vector<IncludeFinding> findings;
  for (const IncludeLine& inc : graph.includes) {
    if (!inc.found) {
      findings.push_back({inc.file, inc.line, inc.target, "no such file in the tree"});
      // A missing target gets this one finding and no layer check.
      continue;
    }
    std::string reason = LayerBreak(inc.file, inc.target);
    if (!reason.empty()) findings.push_back({inc.file, inc.line, inc.target, std::move(reason)});
  }
  FindCircles(graph, &findings);
  // Stable, so that when one include breaks a layer rule and also closes a circle, the layer
  // finding stays first.
  std::stable_sort(findings.begin(), findings.end(), [](const IncludeFinding& a, const IncludeFinding& b) {
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  return findings;
}

std::string FindingText(const IncludeFinding& f) {
  return f.file + ":" + std::to_string(f.line) + ": includes " + f.target + ": " + f.reason;
}

void PrintLayers(const IncludeGraph& graph, std::ostream& out) {
  const Layer layers[] = {Layer::Platform, Layer::Formats, Layer::Core, Layer::FrontEnds, Layer::Above};
  for (Layer layer : layers) {
    size_t count = 0;
    for (const std::string& file : graph.files) count += LayerOf(file) == layer;
    // The set drops repeated names and puts them in the order that SummaryName encodes.
    std::set<std::tuple<int, int, std::string>> names;
    for (const IncludeLine& inc : graph.includes)
      if (inc.found && LayerOf(inc.file) == layer &&
          (LayerOf(inc.target) != layer || (IsWindow(inc.target) && !IsWindow(inc.file))))
        names.insert(SummaryName(inc.file, inc.target));
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + std::get<2>(name);
    std::string label = LayerName(layer);
    // Pads to 12, the length of "tests, tools", so the counts line up; max keeps a longer name
    // from being cut.
    label.resize(std::max<size_t>(label.size(), 12), ' ');
    out << label << " (" << count << " files) -> " << (list.empty() ? "(none)" : list) << "\n";
  }
}

int RunIncludeLayers(const fs::path& root, std::ostream& out) {
  const IncludeGraph graph = ReadIncludeGraph(root);
  // Without this a mistyped root would have no findings and pass.
  if (graph.files.empty()) {
    out << root.string() << ": no sources found\n";
    return 1;
  }
  PrintLayers(graph, out);
  const std::vector<IncludeFinding> findings = CheckIncludes(graph);
  for (const IncludeFinding& f : findings) out << FindingText(f) << "\n";
  if (findings.empty()) {
    out << "no include runs up a layer, between the formats, in a circle or to a missing file\n";
    return 0;
  }
  out << findings.size() << (findings.size() == 1 ? " include breaks" : " includes break") << " the layering\n";
  return 1;
}
