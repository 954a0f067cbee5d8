// SPDX-License-Identifier: MIT
// The player's sound, heard through SDL's disk audio driver: it writes what the player plays
// to a file in real time, here a FIFO the test reads, so that the moment each run of samples
// was played is known on the test's own clock. The pictures' display times come from the
// player's --verbose log ("shown PTS at T", on the same monotonic clock).
#include "player_clips.h"
#include "process_util.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <regex>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace proc;
using namespace playtest;

namespace {

constexpr int kFps = 25;
// The clip flashes white for one picture (the 13th of each second, at k + 0.48 s) and beeps
// 30 ms of 1 kHz at the same moments; it is silent and black between.
constexpr double kFlashAt = 12.0 / kFps;

bool makeBeepClip(const TempDir &dir, const std::string &name, int seconds, bool twoAudioStreams = false) {
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "color=black:s=160x120:r=25:d=" + d + ",drawbox=c=white:t=fill:enable='eq(mod(n,25),12)'",
        "-f", "lavfi", "-i", "aevalsrc='if(between(mod(t,1),0.48,0.51),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + d};
    if (twoAudioStreams) // a second stream that is silent throughout
        args.insert(args.end(), {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=" + d});
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a"});
    if (twoAudioStreams) args.insert(args.end(), {"-map", "2:a"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "50", "-c:a", "aac",
                             "-shortest", dir / name});
    return ffmpeg(args).status == 0;
}

// What the disk driver wrote, and when each read of it came.
struct Heard {
    std::vector<unsigned char> bytes;
    std::vector<std::pair<double, size_t>> reads; // (monotonic seconds, bytes so far)
};

double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the player headless with --verbose and the disk audio driver writing into a FIFO, read
// here as it comes.
Result playHeard(const TempDir &dir, std::vector<std::string> args, Heard &heard, std::vector<std::string> env = {}) {
    const std::string fifo = dir / "audio.fifo";
    ::unlink(fifo.c_str());
    Result r;
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        r.err = "mkfifo failed";
        return r;
    }
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<unsigned char> buf(1 << 16);
        while (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 20);
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n > 0) {
                heard.bytes.insert(heard.bytes.end(), buf.begin(), buf.begin() + n);
                heard.reads.push_back({monotonicNow(), heard.bytes.size()});
                continue;
            }
            if (done.load()) break;
            if (n == 0 && (p.revents & POLLHUP)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    args.insert(args.begin(), {playerPath(), "--headless", "--quiet", "--verbose"});
    env.insert(env.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + fifo});
    Process p;
    if (p.start(args, env)) {
        r.status = p.wait(180);
        r.out = p.out();
        r.err = p.err();
    }
    done.store(true);
    reader.join();
    if (fd >= 0) ::close(fd);
    return r;
}

struct Shown {
    double pts, at;
};
std::vector<Shown> shownPictures(const std::string &err) {
    std::vector<Shown> out;
    static const std::regex line("kestal-play: shown ([0-9.]+) at ([0-9.]+)");
    for (std::sregex_iterator i(err.begin(), err.end(), line), e; i != e; ++i)
        out.push_back({std::stod((*i)[1]), std::stod((*i)[2])});
    return out;
}

// The device's format, from the player's --verbose line "...; s16, 48000 Hz, 2 channels".
bool deviceFormat(const std::string &err, int &rate, int &channels) {
    const size_t at = err.find("; s16, ");
    return at != std::string::npos && std::sscanf(err.c_str() + at, "; s16, %d Hz, %d channels", &rate, &channels) == 2;
}

// The moments the beeps began, on the monotonic clock: a sample above a tenth of full scale
// after at least 0.2 s below. The driver writes a device buffer at once and then waits for the
// time it lasts, so the samples of a write are played from the moment it arrived, one after
// the other at the device's rate.
std::vector<double> beepTimes(const Heard &h, int rate, int channels, size_t writeBytes) {
    std::vector<double> out;
    const size_t frame = static_cast<size_t>(channels) * 2;
    long quiet = 0;
    size_t readAt = 0;
    for (size_t i = 0; i + frame <= h.bytes.size(); i += frame) {
        const int16_t v = static_cast<int16_t>(h.bytes[i] | (h.bytes[i + 1] << 8));
        if (std::abs(v) < 3277) {
            ++quiet;
            continue;
        }
        if (quiet > rate / 5) {
            const size_t write = i / writeBytes * writeBytes;
            while (readAt < h.reads.size() && h.reads[readAt].second <= write) ++readAt;
            if (readAt < h.reads.size())
                out.push_back(h.reads[readAt].first + static_cast<double>(i - write) / frame / rate);
        }
        quiet = 0;
    }
    return out;
}

double nearest(const std::vector<double> &times, double t) {
    double best = 1e9;
    for (double x : times)
        if (std::fabs(x - t) < std::fabs(best)) best = x - t;
    return best;
}

} // namespace

// Every flash is heard within 40 ms of its picture's display, and every beep comes with a
// flash: playing through, after a pause, after seeks both ways and at other speeds; with
// --audio-delay, and the keys that change it, that much later.
TEST(PlayerAudioTest, BeepsLandWithTheirPictures) {
    TempDir dir;
    ASSERT_TRUE(makeBeepClip(dir, "beep.mp4", 14));
    struct Case {
        const char *name;
        const char *keys;
        int flashes;  // at least this many shown
        double delay; // the sound after its picture, seconds (from `from` on)
        double from;
        const char *option;
    } cases[] = {
        {"straight through", "", 13, 0, 0, ""},
        {"pause and seeks", "space@1.6,wait:1,space,right@2.6,left@9.6,wait:1", 9, 0, 0, ""},
        {"speeds", "]@1.6,]@3.6,backspace@6.6,[@8.6", 12, 0, 0, ""},
        {"--audio-delay 0.2, then 0.1 less", "minus@5.6", 7, 0.1, 6, "0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        std::vector<std::string> args;
        if (*c.option) args.insert(args.end(), {"--audio-delay", c.option});
        if (*c.keys) args.insert(args.end(), {"--keys", c.keys});
        args.push_back(dir / "beep.mp4");
        Result r = playHeard(dir, args, heard);
        ASSERT_EQ(r.status, 0) << r.err;
        int rate = 0, channels = 0;
        ASSERT_TRUE(deviceFormat(r.err, rate, channels)) << r.err;
        size_t buffer = 0;
        {
            const size_t at = r.err.find(" samples a buffer");
            ASSERT_NE(at, std::string::npos);
            size_t from = r.err.rfind(' ', at - 1);
            buffer = std::stoul(r.err.substr(from + 1, at - from - 1));
        }
        std::vector<double> beeps = beepTimes(heard, rate, channels, buffer * channels * 2);
        std::vector<double> flashes;
        for (const Shown &s : shownPictures(r.err)) {
            const double inSecond = s.pts - std::floor(s.pts);
            if (std::fabs(inSecond - kFlashAt) < 1e-3 && s.pts > c.from) flashes.push_back(s.at + c.delay);
        }
        if (c.from > 0) { // the beeps from where the delay holds
            const double first = flashes.empty() ? 0 : flashes.front() - 0.5;
            beeps.erase(std::remove_if(beeps.begin(), beeps.end(), [&](double b) { return b < first; }), beeps.end());
        }
        EXPECT_GE(static_cast<int>(flashes.size()), c.flashes);
        EXPECT_EQ(beeps.size(), flashes.size());
        for (double f : flashes) {
            const double d = nearest(beeps, f);
            EXPECT_LT(std::fabs(d), 0.040) << "a flash heard " << d * 1000 << " ms after it was shown";
        }
        for (double b : beeps) {
            const double d = nearest(flashes, b);
            EXPECT_LT(std::fabs(d), 0.040) << "a beep with no picture within " << d * 1000 << " ms";
        }
    }
}

// With no audio device the player says so once, and plays the video alone to its end; with
// --no-audio it plays none; a file without sound has none to play.
TEST(PlayerAudioTest, WithoutADeviceTheVideoPlaysAlone) {
    TempDir dir;
    ASSERT_TRUE(makeBeepClip(dir, "beep.mp4", 2));
    Result r = run({playerPath(), "--headless", "--quiet", "--screenshot", dir / "s.png", dir / "beep.mp4"},
                   {"SDL_AUDIODRIVER=no-such-driver"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = "kestal-play: no audio device";
    const size_t at = r.err.find(line);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "said more than once: " << r.err;
    EXPECT_EQ(summaryOf(r.out).shown + summaryOf(r.out).dropped, 50) << r.out;
    EXPECT_GE(summaryOf(r.out).seconds, 1.9) << "the pictures were not paced without sound";
    EXPECT_TRUE(isBlack(readImage(dir / "s.png"), 0, 0, 160, 120)) << "the last picture is black";

    Heard heard;
    Result none = playHeard(dir, {"--no-audio", dir / "beep.mp4"}, heard);
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(heard.bytes.empty());
    EXPECT_EQ(none.err.find("kestal-play: audio"), std::string::npos) << none.err;
}

// 0 turns the volume up and 9 down in tenths, m mutes: the beeps are heard at that level, and
// the OSD says it. --volume sets where it starts. # goes on with the next audio stream (here a
// silent one), and says which.
TEST(PlayerAudioTest, VolumeMuteAndStreams) {
    TempDir dir;
    ASSERT_TRUE(makeBeepClip(dir, "two.mp4", 5, true));
    auto loudest = [](const Heard &h, double fromShare, double toShare) {
        const size_t from = static_cast<size_t>(h.bytes.size() * fromShare) & ~size_t(1),
                     to = static_cast<size_t>(h.bytes.size() * toShare) & ~size_t(1);
        int peak = 0;
        for (size_t i = from; i + 1 < to; i += 2)
            peak = std::max(peak, std::abs(static_cast<int16_t>(h.bytes[i] | (h.bytes[i + 1] << 8))));
        return peak;
    };
    Heard full, half;
    ASSERT_EQ(playHeard(dir, {"--end", "2", dir / "two.mp4"}, full).status, 0);
    ASSERT_EQ(playHeard(dir, {"--end", "2", "--volume", "50", dir / "two.mp4"}, half).status, 0);
    const int a = loudest(full, 0, 1), b = loudest(half, 0, 1);
    EXPECT_GT(a, 15000); // the mono beep at 0.8, on both sides 3 dB down
    EXPECT_NEAR(b, a / 2, a / 20);

    Heard keys;
    Result r = playHeard(dir, {"--keys", "9@0.2,9,m@2.2,#@3.2", dir / "two.mp4"}, keys);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> osd = osdTexts(r.err);
    auto said = [&](const std::string &what) {
        for (const std::string &t : osd)
            if (t.find(what) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(said("Volume 80 %")) << r.err;
    EXPECT_TRUE(said("Mute")) << r.err;
    EXPECT_TRUE(said("Audio 2/2 aac 44100 Hz mono")) << r.err;
    // The beeps at 0.48 and 1.48 s at 80 %, none after the mute.
    int rate = 0, channels = 0;
    ASSERT_TRUE(deviceFormat(r.err, rate, channels));
    const double total = static_cast<double>(keys.bytes.size()) / (rate * channels * 2);
    EXPECT_NEAR(loudest(keys, 1.0 / total, 2.0 / total), a * 0.8, a / 20);
    EXPECT_LT(loudest(keys, 2.6 / total, 1), 50);
}
