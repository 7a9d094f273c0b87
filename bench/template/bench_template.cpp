// A guide-like page (a selector of 300 channels; 14 days of 30 entries, each entry with 8
// variables and an even/uneven block) produced three ways in the same run:
//   ours       PageTemplate, template file loaded through the parse cache;
//   ours fresh PageTemplate parsing its Lines on every page;
//   ctemplate  Google's ctemplate from an equivalent template and dictionary;
//   appends    the same bytes built by std::string appends into a reserved string.
// All sides must produce identical bytes. Sides alternate within each round; each side runs
// for short slices of thread CPU time (the machine is shared, so wall time would measure the
// neighbours), interleaved; the median of the per-round ratios is printed.

#include <ctemplate/template.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "portico/template/template_cache.h"
#include "portico/template/page_template.h"

using portico::PageTemplate;

namespace {

// Renders one fixed guide page with four renderers, checks that their bytes agree, then measures
// the pages each makes per second of thread CPU time. MakePage supplies the data once; two
// renderers pass it through FillOurs into a PageTemplate, one through a ctemplate dictionary, and
// one appends it directly, which gives the reference bytes. RunSlice adds pages, time and page
// faults to a Tally, and main turns a round's tallies into ratios. The template file and the
// ctemplate cache entry must exist before the first render.
const char kOurTemplate[] =
    "<html><head><title>{title}</title></head><body>\n"
    "<form><select name=\"channel\">\n"
    "<!-- START BLOCK : channel -->\n"
    "<option value=\"{chnr}\"{selected}>{chname}</option>\n"
    "<!-- END BLOCK : channel -->\n"
    "</select></form>\n"
    "<!-- START BLOCK : day -->\n"
    "<h2>{dayname}</h2><table>\n"
    "<!-- START BLOCK : entry -->\n"
    "<!-- START BLOCK : even -->\n"
    "<tr class=\"even\">\n"
    "<!-- END BLOCK : even -->\n"
    "<!-- START BLOCK : uneven -->\n"
    "<tr class=\"uneven\">\n"
    "<!-- END BLOCK : uneven -->\n"
    "<td>{start}-{end}</td><td><a href=\"epg_details.html?aktion=epg_details&amp;id={id}\">{title}</a><br>"
    "{subtitle}</td><td>{channel}</td><td>{genre}</td><td>{duration}</td></tr>\n"
    "<!-- END BLOCK : entry -->\n"
    "</table>\n"
    "<!-- END BLOCK : day -->\n"
    "</body></html>\n";

// PageTemplate's output has CRLF line ends although its template is written with LF, so CRLF is
// spelled out here. Section tags share lines with their text, because with DO_NOT_STRIP a newline
// after a tag would reach the page.
const char kCtemplateTemplate[] =
    "<html><head><title>{{title}}</title></head><body>\r\n"
    "<form><select name=\"channel\">\r\n"
    "{{#channel}}<option value=\"{{chnr}}\"{{selected}}>{{chname}}</option>\r\n{{/channel}}"
    "</select></form>\r\n"
    "{{#day}}<h2>{{dayname}}</h2><table>\r\n"
    "{{#entry}}{{#even}}<tr class=\"even\">\r\n{{/even}}{{#uneven}}<tr class=\"uneven\">\r\n{{/uneven}}"
    "<td>{{start}}-{{end}}</td><td><a href=\"epg_details.html?aktion=epg_details&amp;id={{id}}\">{{title}}</a><br>"
    "{{subtitle}}</td><td>{{channel}}</td><td>{{genre}}</td><td>{{duration}}</td></tr>\r\n"
    "{{/entry}}</table>\r\n{{/day}}"
    "</body></html>\r\n";

struct Channel {
  std::string nr, selected, name;
};
struct Entry {
  std::string start, end, id, title, subtitle, channel, genre, duration;
  bool even;
};
struct Day {
  std::string name;
  std::vector<Entry> entries;
};
struct Page {
  std::string title;
  std::vector<Channel> channels;
  std::vector<Day> days;
};

// Uses no clock or random input, so its 300 channels and 14 * 30 = 420 entries are the same in
// every run.
Page MakePage() {
  Page p;
  p.title = "Programme guide";
  for (int c = 0; c < 300; ++c)
    p.channels.push_back({std::to_string(c), c == 17 ? " selected" : "", "Channel number " + std::to_string(c + 1)});
  for (int d = 0; d < 14; ++d) {
    Day day{"Day " + std::to_string(d + 1) + " of the fortnight", {}};
    for (int e = 0; e < 30; ++e) {
      // Entries start at 06:00 and last 35 minutes: e = 1 gives 395 minutes, 06:35 to 07:10, and e
      // = 29 runs from 22:55 to 23:30, so none passes midnight.
      int minutes = 6 * 60 + e * 35;
      char start[8], end[8];
      std::snprintf(start, sizeof start, "%02d:%02d", minutes / 60 % 24, minutes % 60);
      std::snprintf(end, sizeof end, "%02d:%02d", (minutes + 35) / 60 % 24, (minutes + 35) % 60);
      // e stays below 100, so d * 100 + e gives each entry its own id. The ampersand in the title
      // is already escaped; the renderers have to pass it through unchanged.
      day.entries.push_back({start, end, std::to_string(1000000 + d * 100 + e),
                             "Title of the programme " + std::to_string(e) + " &amp; more",
                             "A subtitle that tells a little more about episode " + std::to_string(d * 30 + e) +
                                 " of this long-running series",
                             "Channel number " + std::to_string(e % 12 + 1), e % 3 ? "Documentary" : "News",
                             std::to_string(35) + " min", e % 2 == 0});
    }
    p.days.push_back(std::move(day));
  }
  return p;
}

// Assign names no block, so call order decides where a value goes: the first title belongs to the
// page, a title set after opening an entry to that entry. The row block is therefore opened last,
// once the entry's own values are in.
void FillOurs(PageTemplate& t, const Page& p) {
  t.Assign("title", p.title);
  for (const Channel& c : p.channels) {
    t.NewBlock("channel");
    t.Assign("chnr", c.nr);
    t.Assign("selected", c.selected);
    t.Assign("chname", c.name);
  }
  for (const Day& d : p.days) {
    t.NewBlock("day");
    t.Assign("dayname", d.name);
    for (const Entry& e : d.entries) {
      t.NewBlock("entry");
      t.Assign("start", e.start);
      t.Assign("end", e.end);
      t.Assign("id", e.id);
      t.Assign("title", e.title);
      t.Assign("subtitle", e.subtitle);
      t.Assign("channel", e.channel);
      t.Assign("genre", e.genre);
      t.Assign("duration", e.duration);
      t.NewBlock(e.even ? "even" : "uneven");
    }
  }
}

// A new PageTemplate per page keeps blocks and values from carrying over. The order matters: load,
// Prepare, fill, render.
std::string RenderCached(const std::filesystem::path& file, const Page& p) {
  PageTemplate t;
  if (!t.LoadFromFile(file)) std::abort();
  t.Prepare();
  FillOurs(t, p);
  return t.RenderToStream();
}

std::string RenderFresh(const std::vector<std::string>& lines, const Page& p) {
  PageTemplate t;
  // This copy of the lines is part of the cost measured for this side.
  t.Lines = lines;
  t.Prepare();
  FillOurs(t, p);
  return t.RenderToStream();
}

// Child dictionaries belong to their parent, so nothing is deleted here. Names are looked up from
// the inner dictionary outwards, so an entry's title hides the page's.
std::string RenderCtemplate(const Page& p) {
  ctemplate::TemplateDictionary dict("page");
  dict.SetValue("title", p.title);
  for (const Channel& c : p.channels) {
    auto* s = dict.AddSectionDictionary("channel");
    s->SetValue("chnr", c.nr);
    s->SetValue("selected", c.selected);
    s->SetValue("chname", c.name);
  }
  for (const Day& d : p.days) {
    auto* day = dict.AddSectionDictionary("day");
    day->SetValue("dayname", d.name);
    for (const Entry& e : d.entries) {
      auto* s = day->AddSectionDictionary("entry");
      s->SetValue("start", e.start);
      s->SetValue("end", e.end);
      s->SetValue("id", e.id);
      s->SetValue("title", e.title);
      s->SetValue("subtitle", e.subtitle);
      s->SetValue("channel", e.channel);
      s->SetValue("genre", e.genre);
      s->SetValue("duration", e.duration);
      // Sections are hidden until shown, so the other one of the pair adds nothing to the page.
      s->ShowSection(e.even ? "even" : "uneven");
    }
  }
  std::string out;
  if (!ctemplate::ExpandTemplate("page", ctemplate::DO_NOT_STRIP, &dict, &out)) std::abort();
  return out;
}

std::string RenderAppends(const Page& p) {
  std::string out;
  // Reserves 256 KiB, more than this page needs, so the appends do not reallocate.
  out.reserve(262144);
  out += "<html><head><title>";
  out += p.title;
  out += "</title></head><body>\r\n<form><select name=\"channel\">\r\n";
  for (const Channel& c : p.channels) {
    out += "<option value=\"";
    out += c.nr;
    out += "\"";
    out += c.selected;
    out += ">";
    out += c.name;
    out += "</option>\r\n";
  }
  out += "</select></form>\r\n";
  for (const Day& d : p.days) {
    out += "<h2>";
    out += d.name;
    out += "</h2><table>\r\n";
    for (const Entry& e : d.entries) {
      out += e.even ? "<tr class=\"even\">\r\n" : "<tr class=\"uneven\">\r\n";
      out += "<td>";
      out += e.start;
      out += "-";
      out += e.end;
      out += "</td><td><a href=\"epg_details.html?aktion=epg_details&amp;id=";
      out += e.id;
      out += "\">";
      out += e.title;
      out += "</a><br>";
      out += e.subtitle;
      out += "</td><td>";
      out += e.channel;
      out += "</td><td>";
      out += e.genre;
      out += "</td><td>";
      out += e.duration;
      out += "</td></tr>\r\n";
    }
    out += "</table>\r\n";
  }
  out += "</body></html>\r\n";
  return out;
}

// Useful as the difference of two readings; 2 s and 500000000 ns read as 2.5.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Counts from the start of the thread, so RunSlice subtracts an earlier reading.
long MinorFaults() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// Both rates divide by totals that start at zero, so RunSlice must have filled the tally first.
struct Tally {
  long pages = 0;
  double seconds = 0;
  long faults = 0;
  double PagesPerSecond() const { return pages / seconds; }
  double FaultsPerPage() const { return double(faults) / pages; }
};

// Collects page lengths so that the rendered strings are used and the work cannot be optimised
// away.
size_t sink = 0;

// Adds to the tally instead of resetting it, so a side's slices sum up over a round. The loop
// renders at least one page, even for a slice of 0.
void RunSlice(const std::function<std::string()>& render, double slice, Tally& tally) {
  long faults = MinorFaults();
  double start = CpuSeconds(), elapsed = 0;
  do {
    sink += render().size();
    ++tally.pages;
    // The clock is read between whole pages, so a slice can overrun, and the real time is what
    // counts. At 0.015 s a page, a 0.04 s slice makes 3 pages and adds 0.045 s.
    elapsed = CpuSeconds() - start;
  } while (elapsed < slice);
  tally.seconds += elapsed;
  tally.faults += MinorFaults() - faults;
}

// Sorts its own copy, which must not be empty; with nine rounds the result is the fifth value in
// order.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Counts below 7 are raised to 7, as is text that atoi reads as 0.
  int rounds = argc > 1 ? std::max(7, std::atoi(argv[1])) : 9;
  const double slice = 0.04;  // seconds of thread CPU time per slice

  auto dir = std::filesystem::temp_directory_path() / ("bench_template_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "epg_list.html";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first load; binary mode keeps the line ends as written.
  std::ofstream(file, std::ios::binary) << kOurTemplate;
  std::vector<std::string> lines = portico::SplitTemplateLines(kOurTemplate);
  // Has to precede the first RenderCtemplate, which looks the template up under this key and
  // aborts if expansion fails.
  ctemplate::StringToTemplateCache("page", kCtemplateTemplate, ctemplate::DO_NOT_STRIP);

  const Page page = MakePage();
  const std::string expected = RenderAppends(page);
  // Also a warm-up: the template file has been loaded and the ctemplate side has run once before
  // timing starts.
  if (RenderCached(file, page) != expected || RenderFresh(lines, page) != expected ||
      RenderCtemplate(page) != expected) {
    std::fprintf(stderr, "the sides disagree on the page bytes\n");
    return 1;
  }
  std::printf("page size: %zu bytes\n", expected.size());

  std::function<std::string()> cached = [&] { return RenderCached(file, page); };
  std::function<std::string()> fresh = [&] { return RenderFresh(lines, page); };
  std::function<std::string()> ctemplateSide = [&] { return RenderCtemplate(page); };
  std::function<std::string()> appends = [&] { return RenderAppends(page); };

  // Each round interleaves short slices of every side, in alternating order, so that the
  // machine's changes of speed hit all sides alike.
  const std::function<std::string()>* sides[] = {&cached, &ctemplateSide, &fresh, &appends};
  // These index both sides and tally, so their order must match the array above; kSides is the
  // count, 4.
  enum { kCached, kCtemplate, kFresh, kAppends, kSides };
  std::vector<double> vsCtemplate, vsCtemplateFresh, vsAppends, ourFaults, appendFaults;
  for (int r = 0; r < rounds; ++r) {
    Tally tally[kSides];
    for (int cycle = 0; cycle < 6; ++cycle)
      for (int k = 0; k < kSides; ++k) {
        // Even cycles run sides 0, 1, 2, 3 and odd ones 3, 2, 1, 0, so over six cycles they have
        // the same average position. Each gets about 6 * 0.04 = 0.24 s per round.
        int side = cycle % 2 ? kSides - 1 - k : k;
        RunSlice(*sides[side], slice, tally[side]);
      }
    // Ratios are formed within a round, where conditions were shared: 3000 pages per second
    // against 2000 gives 1.5, above 1 when ours is faster.
    vsCtemplate.push_back(tally[kCached].PagesPerSecond() / tally[kCtemplate].PagesPerSecond());
    vsCtemplateFresh.push_back(tally[kFresh].PagesPerSecond() / tally[kCtemplate].PagesPerSecond());
    vsAppends.push_back(tally[kCached].PagesPerSecond() / tally[kAppends].PagesPerSecond());
    ourFaults.push_back(tally[kCached].FaultsPerPage());
    appendFaults.push_back(tally[kAppends].FaultsPerPage());
    std::fprintf(stderr, "round %d: ours %.0f/s, fresh %.0f/s, ctemplate %.0f/s, appends %.0f/s\n", r + 1,
                 tally[kCached].PagesPerSecond(), tally[kFresh].PagesPerSecond(),
                 tally[kCtemplate].PagesPerSecond(), tally[kAppends].PagesPerSecond());
  }
  std::filesystem::remove_all(dir);

  std::printf("template render ratio vs ctemplate: %.2f\n", Median(vsCtemplate));
  std::printf("template render ratio vs ctemplate (fresh parse): %.2f\n", Median(vsCtemplateFresh));
  std::printf("template render ratio vs appends: %.3f\n", Median(vsAppends));
  std::printf("template page faults per page: %.1f\n", Median(ourFaults));
  std::printf("appends page faults per page: %.1f\n", Median(appendFaults));
  // sink is above zero once pages have been rendered, so a finished run exits with 0.
  return sink == 0;
}
