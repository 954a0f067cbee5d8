// SPDX-License-Identifier: MIT
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace play {
namespace {

// Turns the player's command line into an Options structure, or into a message and a return code.
// parseOptions walks argv once from left to right, and text values pass through small parsers that
// accept a string only if all of it is valid and in range. Those parsers write their results only
// on success, so a rejected value leaves the earlier setting alone. The first bad argument ends
// the walk through usageError, which prints the reason and this text to stderr. The check that
// ties two options together waits until the walk is over.
const char *kUsage = "usage: kestal-play [options] [FILE...]\n"
                     "Shows the video of FILE (a 4:2:0 .y4m, or anything FFmpeg decodes; - reads the standard\n"
                     "input, a URL goes to FFmpeg as it is) through a Kestal view, with its sound; without FILE a\n"
                     "moving test pattern. Several files play one after the other (< and > go back and on).\n"
                     "Subtitles are not shown.\n"
                     "  --size WxH          test pattern size (default 1920x1080)\n"
                     "  --fps N             test pattern rate (default 25)\n"
                     "  --frames N          stop after N pictures, shown or dropped (the pattern runs until\n"
                     "                      quit, 250 headless)\n"
                     "  --fast              push pictures as fast as possible, not at their timestamps\n"
                     "  --window WxH        window size (default: the picture's display size, at most 90 % of\n"
                     "                      the screen's work area, tiny pictures scaled up)\n"
                     "  --resize-mode N     0 stretch, 1 keep proportions (default), 2 16:9, 3 4:3\n"
                     "  --aspect W:H        display aspect ratio (default: the stream's)\n"
                     "  --scale F           geometric scale factor\n"
                     "  --osd TEXT          on-screen text\n"
                     "  --osd-stats         on-screen position, duration and state, updated live\n"
                     "  --loop              start again at the end\n"
                     "  --keep-open         at the end keep the last picture, paused, until quit\n"
                     "  --pause             start paused on the first picture\n"
                     "  --speed F           playback speed (0.125 to 8, default 1)\n"
                     "  --keys LIST         press keys by script: names separated by commas, each pressed once\n"
                     "                      the one before it has taken effect; NAME@S waits for the picture at\n"
                     "                      S seconds, NAME@end for the end (with --keep-open), wait:S waits S\n"
                     "                      seconds; e.g. --keys space@2,wait:1,right,q\n"
                     "  --start T           start at T seconds (exactly, on the picture there)\n"
                     "  --end T             end before the first picture at or after T seconds\n"
                     "  --hr-seek yes|no    seeks land on the picture asked for (yes, the default) or on the\n"
                     "                      key frame before it (no: quicker in long groups of pictures)\n"
                     "  --no-audio          play the video alone\n"
                     "  --volume N          sound volume in percent (0 to 150, default 100)\n"
                     "  --audio-delay S     play the sound S seconds after its pictures (negative: before)\n"
                     "  --headless          no window on screen\n"
                     "  --screenshot F.png  write the window's pixels at the end\n"
                     "  --capture F.bmp     write the last picture with CaptureMediaFrameToFile\n"
                     "  --screenshot-dir D  where the s key saves kestal-play-NNNN.png (default: the current\n"
                     "                      folder)\n"
                     "  --verbose           print the pictures' geometry and how they are pushed\n"
                     "  --quiet             no progress line\n"
                     "  --version           print the player's and the library's versions\n"
                     "Keys (in the window, or by --keys name): q or Escape quit (also closing the window),\n"
                     "space pause, Left/Right seek 5 s, Up/Down seek 60 s, Shift+Left/Right seek 1 s exactly,\n"
                     "1 to 8 seek to 10 % to 80 %, . (period) step one frame and pause, , (comma) step one frame\n"
                     "back, f full screen, l loop, [ and ] slower and faster (the pitch follows the speed),\n"
                     "Backspace normal speed, 9 and 0 volume down and up, m mute, - and + the sound 0.1 s\n"
                     "earlier or later, # next audio stream, d deinterlacing on or off (on by itself for\n"
                     "interlaced streams), < and > the file before and the next, a step through the resize modes,\n"
                     "o toggle the OSD, s save what is shown as kestal-play-NNNN.png (the first number free).\n"
                     "Mouse: a left click pauses, a double click toggles full screen, the wheel seeks 5 s, and\n"
                     "moving the pointer shows a seek bar along the lower edge (a click on it seeks there).\n";

// Reads "WxH" with two strtol calls, the second starting just after the separator: "1920x1080"
// stops first at the x, then at the terminator. "x1080", "1920x" and "1920x1080p" all fail. w and
// h are assigned only at the end, so a failure changes neither.
bool parseSize(const char *s, int &w, int &h) {
    char *end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so a value left
    // by an earlier call would look like a failure here.
    errno = 0;
    long a = std::strtol(s, &end, 10);
    if (errno || end == s || (*end != 'x' && *end != 'X')) return false;
    const char *t = end + 1;
    long b = std::strtol(t, &end, 10);
    if (errno || end == t || *end) return false;
    // The range is checked while the values are still long, so the casts to int below cannot lose
    // anything.
    if (a < 2 || b < 2 || a > 16384 || b > 16384) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// Accepts a number only if it takes up the whole string and lies from lo to hi, both included. out
// is untouched on failure.
bool parseDouble(const char *s, double lo, double hi, double &out) {
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    // strtod also reads "nan", which would pass both range comparisons because each is false for
    // it, hence isfinite. The test of *end refuses trailing text, such as the "s" in "5s".
    if (errno || end == s || *end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Splits at the first colon and reads each side as a number, so "16:9" gives 16 and 9, and
// "2.35:1" works too. In "4:3:2" the second part is "3:2", which parseDouble refuses.
bool parseRatio(const char *s, float &w, float &h) {
    const char *colon = std::strchr(s, ':');
    if (!colon) return false;
    // The left part needs a copy with its own terminator, as parseDouble would otherwise stop at
    // the colon and refuse it.
    std::string a(s, colon);
    double x = 0, y = 0;
    // The lower limit keeps both sides above zero, which is what marks a ratio as set in Options.
    // Both are parsed before either output is written.
    if (!parseDouble(a.c_str(), 1e-3, 1e6, x) || !parseDouble(colon + 1, 1e-3, 1e6, y)) return false;
    w = static_cast<float>(x);
    h = static_cast<float>(y);
    return true;
}

// Returns the exit value for a usage error, so that a caller can report and leave in one
// statement.
int usageError(const std::string &message) {
    std::fprintf(stderr, "kestal-play: %s\n%s", message.c_str(), kUsage);
    return 2;
}

} // namespace

// Options take effect as they are met: a repeated one overrides the earlier value, while file
// names add up. On a return of -1 or 2, o keeps whatever was set before that argument. An error
// ahead of --help wins, since the walk never gets that far.
int parseOptions(int argc, char **argv, Options &o, const std::string &version) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value and moves the loop's own index, so the loop does
        // not read it again as an option: with "--fps 30 a.y4m", i goes from 1 to 2 here and the
        // loop goes on at 3. The value may begin with a dash, which lets "--audio-delay -0.5"
        // through.
        auto value = [&](const char *&out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Stays null until value() succeeds. The conditions below call value() first and rely on
        // || to stop there, so no parser sees a null pointer.
        const char *v = nullptr;
        double d = 0;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (a == "--version") {
            std::printf("%s\n", version.c_str());
            return -1;
        } else if (a == "--size") {
            if (!value(v) || !parseSize(v, o.patternWidth, o.patternHeight))
                return usageError("--size needs WxH (2 to 16384)");
        } else if (a == "--fps") {
            if (!value(v) || !parseDouble(v, 0.1, 1000, d)) return usageError("--fps needs a rate from 0.1 to 1000");
            o.patternFps = d;
        } else if (a == "--frames") {
            // Read as a double, so "1e3" means 1000; the floor comparison turns away fractions
            // such as 2.5.
            if (!value(v) || !parseDouble(v, 1, 1e12, d) || d != std::floor(d))
                return usageError("--frames needs a count of at least 1");
            o.frames = static_cast<long>(d);
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--window") {
            if (!value(v) || !parseSize(v, o.windowWidth, o.windowHeight))
                return usageError("--window needs WxH (2 to 16384)");
        } else if (a == "--resize-mode") {
            if (!value(v) || !parseDouble(v, 0, 3, d) || d != std::floor(d))
                return usageError("--resize-mode needs 0, 1, 2 or 3");
            o.resizeMode = static_cast<int>(d);
        } else if (a == "--aspect") {
            if (!value(v) || !parseRatio(v, o.aspectW, o.aspectH)) return usageError("--aspect needs W:H");
        } else if (a == "--scale") {
            if (!value(v) || !parseDouble(v, 1e-3, 1e3, d)) return usageError("--scale needs a factor above 0");
            o.scale = static_cast<float>(d);
        } else if (a == "--osd") {
            // An empty text is accepted here, unlike the file and folder options, which also test
            // the first character.
            if (!value(v)) return usageError("--osd needs a text");
            o.osd = v;
        } else if (a == "--osd-stats") {
            o.osdStats = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--screenshot") {
            if (!value(v) || !*v) return usageError("--screenshot needs a file name");
            o.screenshot = v;
        } else if (a == "--screenshot-dir") {
            if (!value(v) || !*v) return usageError("--screenshot-dir needs a folder");
            o.screenshotDir = v;
        } else if (a == "--capture") {
            if (!value(v) || !*v) return usageError("--capture needs a file name");
            o.capture = v;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--keep-open") {
            o.keepOpen = true;
        } else if (a == "--pause") {
            o.pause = true;
        } else if (a == "--speed") {
            // The same limits as Playback applies when the speed is changed during playback.
            if (!value(v) || !parseDouble(v, 0.125, 8, d)) return usageError("--speed needs a factor from 0.125 to 8");
            o.speed = d;
        } else if (a == "--keys") {
            if (!value(v)) return usageError("--keys needs a list of keys");
            o.keys = v;
        } else if (a == "--no-audio") {
            o.audio = false;
        } else if (a == "--volume") {
            if (!value(v) || !parseDouble(v, 0, 150, d)) return usageError("--volume needs a percentage from 0 to 150");
            o.volume = d;
        } else if (a == "--audio-delay") {
            if (!value(v) || !parseDouble(v, -100, 100, d))
                return usageError("--audio-delay needs seconds from -100 to 100");
            o.audioDelay = d;
        } else if (a == "--start") {
            if (!value(v) || !parseDouble(v, 0, 1e7, d)) return usageError("--start needs seconds, 0 or more");
            o.start = d;
        } else if (a == "--end") {
            if (!value(v) || !parseDouble(v, 0, 1e7, d)) return usageError("--end needs seconds, 0 or more");
            o.end = d;
        } else if (a == "--hr-seek") {
            if (!value(v) || (std::strcmp(v, "yes") != 0 && std::strcmp(v, "no") != 0))
                return usageError("--hr-seek needs yes or no");
            // The check above has left only "yes" and "no", so one comparison decides.
            o.hrSeek = std::strcmp(v, "yes") == 0;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is too short for this branch and becomes a file, the standard input. A
            // file whose name begins with a dash needs a path in front, such as "./-clip.y4m".
            return usageError("unknown option " + a);
        } else {
            // Must come before the push_back, as the list is empty only for the first name.
            if (o.files.empty()) o.file = a;
            o.files.push_back(a);
        }
    }
    // Checked after the loop because --start and --end may come in either order. A negative end is
    // the default, meaning none, and cannot be typed since --end starts at 0. Equal times are
    // refused too: "--start 10 --end 10" fails, as does "--end 0" with the default start.
    if (o.end >= 0 && o.end <= o.start) return usageError("--end must come after --start");
    return 0;
}

} // namespace play
