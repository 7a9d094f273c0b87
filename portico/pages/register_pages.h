#pragma once
// Puts every page handler into the page table. Called once by the program at start.

namespace portico {
class PageTable;
}

namespace pages {

void RegisterAllPages(portico::PageTable& table);

}  // namespace pages
