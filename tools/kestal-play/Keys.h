/* SPDX-License-Identifier: MIT */
// The player's keys: what each does, which window key or script name presses it, and the
// scripts of --keys.
#pragma once

#include <string>
#include <vector>

namespace play {

enum class Key {
    None,
    Quit,             // q, Escape
    Pause,            // space
    SeekBack,         // Left: 5 s back
    SeekForward,      // Right: 5 s on
    SeekBackLong,     // Down: 60 s back
    SeekForwardLong,  // Up: 60 s on
    Step,             // . : the next picture, paused
    FullScreen,       // f
    Loop,             // l
    ResizeMode,       // a
    OSD,              // o
    Slower,           // [
    Faster,           // ]
    NormalSpeed,      // Backspace
    StepBack,         // , : the picture before, paused
    SeekBackExact,    // Shift+Left: 1 s back, exactly
    SeekForwardExact, // Shift+Right: 1 s on, exactly
    // clang-format off
    Percent10, Percent20, Percent30, Percent40, Percent50, Percent60, Percent70, Percent80, // 1 to 8
    VolumeDown,  // 9
    VolumeUp,    // 0
    Mute,        // m
    DelayLess,   // - : the sound 0.1 s earlier
    DelayMore,   // + (or =): the sound 0.1 s later
    NextAudio,   // # : the next audio stream
    Deinterlace, // d
    // clang-format on
    PlaylistPrevious, // <
    PlaylistNext,     // >
    Screenshot,       // s : what is shown, to a PNG file
};

// The key a window's key press is, by its X keysym (kit's numbering) and the text it types.
// With Shift held, Left and Right are the exact short seeks.
Key keyOf(unsigned long keysym, const char *text, bool shift = false);

// One step of a --keys script: press `key` once the step before it has taken effect, and
// then, when `at` >= 0, once the picture at `at` seconds is on screen; when `atEnd`, once the
// end is reached (--keep-open); a step with `wait` > 0 presses nothing and waits that many
// seconds.
struct ScriptStep {
    Key key = Key::None;
    double at = -1;
    bool atEnd = false;
    double wait = 0;
};

// Parses a --keys list ("space@2,wait:1,right,q"). False with `error` set for a name it does
// not know or a bad time.
bool parseKeyScript(const std::string &text, std::vector<ScriptStep> &steps, std::string &error);

} // namespace play
