// Decided here, where the rules leave room:
// - The line is drawn when the first bytes are counted, and then only when a quarter of a second
//   has passed since it was last drawn: one clock read per count, which is one per write.
// - It is drawn with a carriage return and overwritten with spaces, no escape sequence, so any
//   terminal and a Windows console show it alike; it never holds more than PROGRESS_LINE_WIDTH
//   characters, so that a failure can clear it without the meter at hand.
// - Sizes are shown in binary units, rounded down, and so is the percentage: the line never
//   says more than is done, and 100% only once all is.
// - The rate is the average since the run began.

#include "progress.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "cli/failures.h"
#include "cli/run_settings.h"
#include "platform/platform.h"

namespace {

constexpr std::chrono::milliseconds REDRAW_EVERY(250);

// bytes in B, KiB, MiB ... EiB, to one decimal, rounded down.
std::string in_units(double bytes) {
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%.0f B", std::floor(bytes));
        return text;
    }
    int unit = 0;
    double value = bytes / 1024;
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10) / 10, UNITS[unit]);
    return text;
}

void draw(progress_meter& meter, std::chrono::steady_clock::time_point now) {
    double seconds = std::chrono::duration<double>(now - meter.started).count();
    std::string rate = in_units(static_cast<double>(meter.done) / std::fmax(seconds, 0.001));
    std::string line = in_units(static_cast<double>(meter.done));
    if (meter.total > 0) {
        double percent =
            std::floor(100.0 * static_cast<double>(meter.done) / static_cast<double>(meter.total));
        char share[16];
        std::snprintf(share, sizeof share, " (%.0f%%)", std::fmin(percent, 100.0));
        line += " of " + in_units(static_cast<double>(meter.total)) + share;
    }
    line += ", " + rate + "/s";
    if (line.size() > PROGRESS_LINE_WIDTH) line.resize(PROGRESS_LINE_WIDTH);
    // What the line drawn before had beyond this one is overwritten.
    std::string shown = "\r" + line;
    if (meter.line_length > line.size()) shown.append(meter.line_length - line.size(), ' ');
    print_text(stderr, "%s", shown.c_str());
    meter.line_length = line.size();
    meter.drawn = now;
}

// A line taken off for another is drawn again only when it is due: a listing of many small
// parts does not make it flicker.
bool due(const progress_meter& meter, std::chrono::steady_clock::time_point now) {
    return now - meter.drawn >= REDRAW_EVERY;
}

}  // namespace

bool progress_shown() {
    return run_settings.progress && is_terminal(stderr);
}

progress_meter start_progress(std::int64_t total) {
    progress_meter meter;
    meter.shown = progress_shown();
    meter.total = total;
    meter.started = std::chrono::steady_clock::now();
    // The first bytes counted are shown at once.
    meter.drawn = meter.started - REDRAW_EVERY;
    return meter;
}

void count_written(progress_meter& meter, std::FILE* target, std::int64_t bytes) {
    if (!meter.shown || bytes <= 0) return;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!run_settings.sync) {
        meter.done += bytes;
    } else {
        meter.unflushed += bytes;
        if (!due(meter, now)) return;
        if (!flush_to_device(target)) write_failed();
        count_flushed(meter);
        return;
    }
    if (due(meter, now)) draw(meter, now);
}

void count_flushed(progress_meter& meter) {
    if (!meter.shown || meter.unflushed == 0) return;
    meter.done += meter.unflushed;
    meter.unflushed = 0;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (due(meter, now)) draw(meter, now);
}

void clear_progress(progress_meter& meter) {
    if (meter.line_length == 0) return;
    std::string blank = "\r" + std::string(meter.line_length, ' ') + "\r";
    print_text(stderr, "%s", blank.c_str());
    meter.line_length = 0;
}
