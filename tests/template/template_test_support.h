#pragma once
// Runs a template given as lines through a script of operations and returns the page:
//   "N:block"        NewBlock(block)
//   "A:name=value"   Assign(name, value)
//   "G:name=value"   AssignGlobal(name, value)

#include <string>
#include <vector>

#include "portico/template/page_template.h"

namespace portico::testing {

inline void Apply(PageTemplate& t, const std::vector<std::string>& ops) {
  for (const std::string& op : ops) {
    std::string arg = op.substr(2);
    size_t eq = arg.find('=');
    switch (op[0]) {
      case 'N': t.NewBlock(arg); break;
      case 'A': t.Assign(arg.substr(0, eq), arg.substr(eq + 1)); break;
      case 'G': t.AssignGlobal(arg.substr(0, eq), arg.substr(eq + 1)); break;
    }
  }
}

// The same script through references looked up once (NewBlock(BlockRef), Assign(VariableRef));
// dotted names keep their named form, as a page would.
inline void ApplyByReference(PageTemplate& t, const std::vector<std::string>& ops) {
  for (const std::string& op : ops) {
    std::string arg = op.substr(2);
    size_t eq = arg.find('=');
    switch (op[0]) {
      case 'N': t.NewBlock(t.Block(arg)); break;
      case 'A': {
        const std::string name = arg.substr(0, eq);
        t.Assign(t.Variable(name), arg.substr(eq + 1));
        break;
      }
      case 'G': t.AssignGlobal(arg.substr(0, eq), arg.substr(eq + 1)); break;
    }
  }
}

inline std::string RenderLines(const std::vector<std::string>& lines, const std::vector<std::string>& ops = {}) {
  PageTemplate t;
  t.Lines = lines;
  t.Prepare();
  Apply(t, ops);
  return t.RenderToStream();
}

// Exposes the error report outside rendering, so the texts of errors that a page never
// sees can be checked.
class ReportingTemplate : public PageTemplate {
 public:
  std::string Report;
  template <class F>
  std::string Capture(F&& action) {
    Report.clear();
    Output = &Report;
    action(*this);
    Output = nullptr;
    return Report;
  }
};

}  // namespace portico::testing
