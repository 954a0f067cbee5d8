// SPDX-License-Identifier: MIT
#include "Keys.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace play {
namespace {

// Turns window key presses and the comma-separated names of a key script into Key values, both
// from one table of bindings. keyOf settles "=", the keypad arrows and the shifted arrows first,
// then takes the first row whose keysym or text fits. parseKeyScript cuts its list at commas and
// looks names up through keyNamed, with parseSeconds checking the times. No state is kept between
// calls.
struct Binding {
    Key key;
    unsigned long keysym; // 0: by text alone
    const char *text;     // what the key types, "" for none
    const char *names;    // its names in scripts, separated by spaces
};

// X keysyms of the keys that type nothing or something else than their name.
constexpr unsigned long kEscape = 0xff1b, kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54,
                        kBackSpace = 0xff08, kKeypadLeft = 0xff96, kKeypadUp = 0xff97, kKeypadRight = 0xff98,
                        kKeypadDown = 0xff99;

// The Shift+arrow rows have neither keysym nor text, so the table finds them by script name alone;
// keyOf returns those keys before it gets here. A script has to write "comma" for StepBack, since
// a literal comma splits the list.
const Binding kBindings[] = {
    {Key::Quit, kEscape, "q", "q escape"},
    {Key::Pause, 0, " ", "space"},
    {Key::SeekBack, kLeft, "", "left"},
    {Key::SeekForward, kRight, "", "right"},
    {Key::SeekBackLong, kDown, "", "down"},
    {Key::SeekForwardLong, kUp, "", "up"},
    {Key::Step, 0, ".", ". period"},
    {Key::FullScreen, 0, "f", "f"},
    {Key::Loop, 0, "l", "l"},
    {Key::ResizeMode, 0, "a", "a"},
    {Key::OSD, 0, "o", "o"},
    {Key::Slower, 0, "[", "["},
    {Key::Faster, 0, "]", "]"},
    {Key::NormalSpeed, kBackSpace, "", "backspace"},
    {Key::StepBack, 0, ",", ", comma"},
    {Key::SeekBackExact, 0, "", "shift+left"},
    {Key::SeekForwardExact, 0, "", "shift+right"},
    {Key::Percent10, 0, "1", "1"},
    {Key::Percent20, 0, "2", "2"},
    {Key::Percent30, 0, "3", "3"},
    {Key::Percent40, 0, "4", "4"},
    {Key::Percent50, 0, "5", "5"},
    {Key::Percent60, 0, "6", "6"},
    {Key::Percent70, 0, "7", "7"},
    {Key::Percent80, 0, "8", "8"},
    {Key::VolumeDown, 0, "9", "9"},
    {Key::VolumeUp, 0, "0", "0"},
    {Key::Mute, 0, "m", "m"},
    {Key::DelayLess, 0, "-", "- minus"},
    {Key::DelayMore, 0, "+", "+ plus = equal"},
    {Key::NextAudio, 0, "#", "# hash"},
    {Key::Deinterlace, 0, "d", "d"},
    {Key::PlaylistPrevious, 0, "<", "< previous"},
    {Key::PlaylistNext, 0, ">", "> next"},
    {Key::Screenshot, 0, "s", "s"},
};

bool hasName(const char *names, const std::string &name) {
    const size_t n = name.size();
    for (const char *p = names; *p;) {
        const char *end = std::strchr(p, ' ');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Comparing lengths first demands a whole name: "esc" does not match "escape".
        if (len == n && std::strncmp(p, name.c_str(), n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

Key keyNamed(std::string name) {
    for (char &c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Binding &b : kBindings)
        if (hasName(b.names, name)) return b.key;
    return Key::None;
}

bool parseSeconds(const std::string &s, double &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // *end rejects trailing characters, as in "2s". Refusing negatives keeps a parsed time apart
    // from the -1 that means no time in ScriptStep::at. On failure `out` is left as it was.
    if (errno || *end || !std::isfinite(v) || v < 0 || v > 1e7) return false;
    out = v;
    return true;
}

} // namespace

Key keyOf(unsigned long keysym, const char *text, bool shift) {
    const std::string t = text ? text : "";
    // The table's text for DelayMore is only "+", so "=" is matched here.
    if (t == "=") return Key::DelayMore;
    // The keypad's arrows are the arrows; capitals do what their letters do.
    if (keysym == kKeypadLeft) keysym = kLeft;
    if (keysym == kKeypadRight) keysym = kRight;
    if (keysym == kKeypadUp) keysym = kUp;
    if (keysym == kKeypadDown) keysym = kDown;
    // This must follow the keypad mapping, so that Shift with a keypad arrow also seeks exactly.
    // Shift+Up and Shift+Down fall through to their plain rows.
    if (shift && keysym == kLeft) return Key::SeekBackExact;
    if (shift && keysym == kRight) return Key::SeekForwardExact;
    std::string lower = t;
    if (lower.size() == 1 && lower[0] >= 'A' && lower[0] <= 'Z') lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    for (const Binding &b : kBindings) {
        // A keysym of 0 would otherwise match the first row without one, Pause.
        if (b.keysym && b.keysym == keysym) return b.key;
        // Without the check for empty text, Up, which types nothing, would stop at the Left row.
        if (*b.text && lower == b.text) return b.key;
    }
    return Key::None;
}

// On failure `steps` still holds the steps parsed before the bad item.
bool parseKeyScript(const std::string &text, std::vector<ScriptStep> &steps, std::string &error) {
    steps.clear();
    size_t pos = 0;
    // <= lets a trailing comma give one last empty item, which ends the loop quietly: "q," is one
    // step, while "q,,a" is an error. An empty list succeeds with no steps.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty()) {
            if (comma == text.size()) break;
            error = "an empty name in the key list";
            return false;
        }
        ScriptStep step;
        if (item.compare(0, 5, "wait:") == 0) {
            // Zero is refused because a `wait` of 0 marks a step that presses a key.
            if (!parseSeconds(item.substr(5), step.wait) || !(step.wait > 0)) {
                error = "'" + item + "' needs seconds above 0";
                return false;
            }
            steps.push_back(step);
            continue;
        }
        // '@' after the first character: "@" alone is no key of the player's anyway.
        const size_t at = item.find('@', 1);
        // For "space@2", `at` is 5 and the name "space"; without '@', `at` is npos and substr
        // takes the whole item.
        const std::string name = item.substr(0, at);
        step.key = keyNamed(name);
        if (step.key == Key::None) {
            error = "no key is named '" + name + "'";
            return false;
        }
        if (at != std::string::npos) {
            const std::string when = item.substr(at + 1);
            if (when == "end") {
                step.atEnd = true;
            } else if (!parseSeconds(when, step.at)) {
                error = "'" + item + "' needs seconds or 'end' after @";
                return false;
            }
        }
        steps.push_back(step);
    }
    return true;
}

} // namespace play
