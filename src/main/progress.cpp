// progress.cpp: the progress line of a pass, word by word, in a form for each width of terminal.
#include "main/progress.h"

#include "util/text_format.h"

namespace nvburn {

PassProgress::PassProgress(Console& con, const RunTally& tally, std::uint16_t io_base)
    : con_(&con),
      adapter_(format_text("adapter %d of %d (I/O base %04X)", tally.AdaptersDone + 1, tally.PassesPlanned, io_base)),
      short_(format_text("%d/%d %04X", tally.AdaptersDone + 1, tally.PassesPlanned, io_base)) {}

hw::WordsDone PassProgress::showing(const char* what) const {
  if (!con_->shows_progress()) return {};
  return [con = con_, adapter = adapter_, brief = short_, what](unsigned done, unsigned words) {
    con->progress({format_text("%s: %u of %u words %s", adapter.c_str(), done, words, what),
                   format_text("%s: %u/%u %s", brief.c_str(), done, words, what)});
  };
}

hw::WordsDone PassProgress::written() const { return showing("written"); }

// The write is whole when the read-back begins: it has as many words as the part.
hw::WordsDone PassProgress::verified() const {
  if (!con_->shows_progress()) return {};
  return [con = con_, adapter = adapter_, brief = short_](unsigned done, unsigned words) {
    con->progress({format_text("%s: %u of %u words written, %u of %u verified", adapter.c_str(), words, words, done,
                               words),
                   format_text("%s: %u words written, %u of %u verified", adapter.c_str(), words, done, words),
                   format_text("%s: %u/%u verified", brief.c_str(), done, words)});
  };
}

hw::WordsDone PassProgress::read() const { return showing("read"); }

}  // namespace nvburn
