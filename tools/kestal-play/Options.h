/* SPDX-License-Identifier: MIT */
// The player's command line.
#pragma once

#include <string>
#include <vector>

namespace play {

struct Options {
    std::string file;               // the first of files: empty: the test pattern; "-": the standard input
    std::vector<std::string> files; // the playlist, in order
    int patternWidth = 1920, patternHeight = 1080;
    double patternFps = 25;
    long frames = -1;                      // -1: the whole file; the pattern then runs until quit (250 headless)
    bool fast = false;                     // push as fast as possible instead of at the timestamps
    int windowWidth = 0, windowHeight = 0; // 0: fitted to the picture and the screen
    int resizeMode = 1;                    // KSSetDisplayResizeMode
    float aspectW = 0, aspectH = 0;        // KSSetDefaultAspectRatio when both > 0 (else the stream's)
    float scale = 0;                       // KSSetGeometricScaleFactor when > 0
    std::string osd;                       // OSD text
    bool osdStats = false;                 // live OSD of the position, duration and state
    bool headless = false;
    std::string screenshot;          // PNG of the window's pixels at the end
    std::string capture;             // BMP of the last frame through CaptureMediaFrameToFile
    std::string screenshotDir = "."; // where the s key writes kestal-play-NNNN.png
    bool verbose = false;
    bool quiet = false;
    bool loop = false;     // start again at the end
    bool keepOpen = false; // at the end, keep the last picture, paused, until quit
    bool pause = false;    // start paused on the first picture
    double speed = 1;      // playback speed
    std::string keys;      // keys pressed by script (see --help)
    bool audio = true;     // play the file's sound (--no-audio: not)
    double volume = 100;   // percent, 0 to 150
    double audioDelay = 0; // seconds the sound comes after its pictures
    double start = 0;      // where playback starts, seconds
    double end = -1;       // where it ends (the first picture at or after it is not shown); < 0: the end
    bool hrSeek = true;    // seeks land on the target picture, not on the key frame before
};

// Parses argv. Returns 0 to go on, -1 after --help or --version (printed), or 2 for a usage
// error (the message has been printed). `version` is what --version prints.
int parseOptions(int argc, char **argv, Options &options, const std::string &version);

} // namespace play
