// The product's include graph, read from the source tree: the folders depend on each other only
// in the direction ARCHITECTURE.md's layering gives (and never on sim/ or tests/), and no two
// modules (a .h/.cpp pair) reach each other through includes, so every module can be read, tested
// and replaced from the bottom up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each product folder with the folders its files may include.
const std::map<std::string, std::set<std::string>> ALLOWED_INCLUDES = {
    {"platform", {}},
    {"ui", {"platform"}},
    {"shell", {"ui", "platform"}},
    {"image", {"shell", "platform"}},
    {"transports", {"shell", "platform"}},
    {"interfaces", {"transports", "image", "shell", "platform"}},
    {"chip", {"interfaces", "transports", "image", "shell", "platform"}},
    {"commands", {"chip", "interfaces", "transports", "image", "shell", "platform"}},
    {"app", {"commands", "chip", "interfaces", "transports", "image", "shell", "ui", "platform"}},
    {"thermlink", {"platform"}},
    {"thermdiag", {"thermlink", "ui", "platform"}},
};

using TGraph = std::map<std::string, std::set<std::string>>;

std::string folder_of(const std::string& module) {
    return module.substr(0, module.find('/'));
}

// A folder of this tree: the product's, or the simulators and tests no product may include.
bool is_ours(const std::string& folder) {
    return ALLOWED_INCLUDES.contains(folder) || folder == "sim" || folder == "tests";
}

// Module name: the path from the root without its extension ("shell/output").
TGraph read_include_graph(const fs::path& root) {
    static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\.(h|cpp)\")");
    TGraph graph;
    for (const auto& [folder, allowed] : ALLOWED_INCLUDES) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) {
                continue;
            }
            auto module = fs::relative(entry.path(), root).replace_extension().generic_string();
            auto& edges = graph[module];
            std::ifstream in(entry.path());
            std::smatch match;
            for (std::string line; std::getline(in, line);) {
                if (std::regex_search(line, match, include_line) && match[1] != module &&
                    is_ours(folder_of(match[1]))) {
                    edges.insert(match[1]);
                }
            }
        }
    }
    return graph;
}

// Strongly connected components of more than one module (Tarjan).
class TCircleFinder {
public:
    explicit TCircleFinder(const TGraph& graph) : graph_(graph) {
        for (const auto& [module, edges] : graph_) {
            if (!index_.contains(module)) {
                visit(module);
            }
        }
    }
    std::vector<std::vector<std::string>> circles() const { return circles_; }

private:
    void visit(const std::string& module) {
        index_[module] = low_[module] = next_++;
        stack_.push_back(module);
        on_stack_.insert(module);
        if (auto it = graph_.find(module); it != graph_.end()) {
            for (const auto& next : it->second) {
                if (!index_.contains(next)) {
                    visit(next);
                    low_[module] = std::min(low_[module], low_[next]);
                } else if (on_stack_.contains(next)) {
                    low_[module] = std::min(low_[module], index_[next]);
                }
            }
        }
        if (low_[module] == index_[module]) {
            pop_component(module);
        }
    }
    void pop_component(const std::string& root) {
        std::vector<std::string> component;
        std::string member;
        do {
            member = stack_.back();
            stack_.pop_back();
            on_stack_.erase(member);
            component.push_back(member);
        } while (member != root);
        if (component.size() > 1) {
            std::sort(component.begin(), component.end());
            circles_.push_back(component);
        }
    }

    const TGraph& graph_;
    std::map<std::string, int> index_;
    std::map<std::string, int> low_;
    std::vector<std::string> stack_;
    std::set<std::string> on_stack_;
    std::vector<std::vector<std::string>> circles_;
    int next_ = 0;
};

class IncludeGraph : public ::testing::Test {
protected:
    static void SetUpTestSuite() { graph_ = read_include_graph(VANTREL_SOURCE_DIR); }
    static TGraph graph_;
};
TGraph IncludeGraph::graph_;

TEST_F(IncludeGraph, FoldersIncludeOnlyTheLayersBelowThem) {
    ASSERT_FALSE(graph_.empty());
    for (const auto& [module, edges] : graph_) {
        const auto& allowed = ALLOWED_INCLUDES.at(folder_of(module));
        for (const auto& included : edges) {
            const auto folder = folder_of(included);
            EXPECT_TRUE(folder == folder_of(module) || allowed.contains(folder))
                << module << " includes " << included;
        }
    }
}

TEST_F(IncludeGraph, NoModulesIncludeEachOtherInACircle) {
    const auto circles = TCircleFinder(graph_).circles();
    for (const auto& circle : circles) {
        std::string members;
        for (const auto& module : circle) {
            members += " " + module;
        }
        ADD_FAILURE() << "modules in an include circle:" << members;
    }
}

}  // namespace
