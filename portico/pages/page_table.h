#pragma once
// The pages by `aktion`, the two fragments by page name, and the noservice page. Filled once
// at start by RegisterAllPages; the routing looks pages up here.

#include <map>
#include <string>
#include <string_view>

#include "portico/pages/page_context.h"

namespace portico {

enum class PageEffect {
  ReadsOnly,
  ChangesState,  // changes timers, recordings or settings, or starts a stream: refused cross-site
};

class PageTable {
 public:
  struct Entry {
    PageHandler handler;
    PageEffect effect = PageEffect::ReadsOnly;
  };

  // `aktion` matches without regard to case; a second registration replaces the first.
  void Add(std::string_view aktion, PageHandler handler, PageEffect effect = PageEffect::ReadsOnly);
  const Entry* Find(std::string_view aktion) const;

  // Documents outside the web root, answered by their path alone (the media players' playlist,
  // guide export and channel streams). `path` is lower-case; one ending in "/" is a prefix.
  void AddDocument(std::string_view path, PageHandler handler, PageEffect effect = PageEffect::ReadsOnly);
  const Entry* FindDocument(std::string_view lowerPath) const;

  PageHandler channelFragment;     // "/fb.html"
  PageHandler propertiesFragment;  // "/properties.html"
  PageHandler noservice;           // "/noservice.html" with aktion "noservice"

 private:
  std::map<std::string, Entry, std::less<>> pages_;  // key: lower-case aktion
  std::map<std::string, Entry, std::less<>> documents_;  // key: lower-case path or prefix
};

}  // namespace portico
