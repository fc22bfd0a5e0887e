// Synthesises the program's two alarm sounds into WAV files:
//   selvar_sounds OUTDIR
// The WAVs are committed under Src/resources; run this again only to change
// a sound. The output is the same byte for byte on every run.
//
// alarm_siren.wav  two tones of half a second each, played in a loop while
//                  an emergency alarm is active
// alarm_chime.wav  a short rising two-note chime for a process alarm
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// 16-bit mono PCM is what every sound device plays without conversion,
// and 22050 Hz carries tones up to 11 kHz: far above ours.
constexpr int SampleRate = 22050;
constexpr double Pi = 3.14159265358979323846;

using Samples = std::vector<double>;  // -1..1

// A tone with its start and end faded over a few milliseconds: a tone cut
// off at a non-zero sample clicks, and the siren would click at every turn
// of its loop.
void addTone(Samples& out, double hz, double seconds, double level, double fadeSeconds)
{
    const int n = static_cast<int>(seconds * SampleRate);
    const int fade = static_cast<int>(fadeSeconds * SampleRate);
    for (int i = 0; i < n; ++i) {
        double env = 1.0;
        if (i < fade) env = double(i) / fade;
        if (n - 1 - i < fade) env = double(n - 1 - i) / fade;
        const double t = double(i) / SampleRate;
        // A little of the third harmonic makes the tone cut through a
        // room's noise better than a pure sine.
        const double wave = std::sin(2 * Pi * hz * t) + 0.25 * std::sin(2 * Pi * 3 * hz * t);
        out.push_back(level * env * wave / 1.25);
    }
}

// A struck note: a quick attack and an exponential decay.
void addBell(Samples& out, size_t at, double hz, double seconds, double level)
{
    const int n = static_cast<int>(seconds * SampleRate);
    if (out.size() < at + size_t(n)) out.resize(at + size_t(n), 0.0);
    const int attack = SampleRate / 200;  // 5 ms
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / SampleRate;
        double env = std::exp(-t * 6.0);
        if (i < attack) env *= double(i) / attack;
        if (n - 1 - i < attack) env *= double(n - 1 - i) / attack;
        const double wave = std::sin(2 * Pi * hz * t) + 0.3 * std::sin(2 * Pi * 2 * hz * t);
        out[at + i] += level * env * wave / 1.3;
    }
}

Samples siren()
{
    Samples s;
    addTone(s, 880.0, 0.5, 0.7, 0.005);
    addTone(s, 660.0, 0.5, 0.7, 0.005);
    return s;
}

Samples chime()
{
    Samples s;
    addBell(s, 0, 987.77, 0.45, 0.45);                        // B5
    addBell(s, SampleRate * 15 / 100, 1318.51, 0.45, 0.45);  // E6, 150 ms later
    return s;
}

void put16(std::string& b, uint16_t v)
{
    b += char(v & 0xFF);
    b += char(v >> 8);
}

void put32(std::string& b, uint32_t v)
{
    put16(b, uint16_t(v & 0xFFFF));
    put16(b, uint16_t(v >> 16));
}

std::string wav(const Samples& s)
{
    const uint32_t dataBytes = uint32_t(s.size() * 2);
    std::string b;
    b += "RIFF";
    put32(b, 36 + dataBytes);
    b += "WAVE";
    b += "fmt ";
    put32(b, 16);          // PCM format chunk
    put16(b, 1);           // PCM
    put16(b, 1);           // mono
    put32(b, SampleRate);
    put32(b, SampleRate * 2);  // bytes per second
    put16(b, 2);           // bytes per frame
    put16(b, 16);          // bits per sample
    b += "data";
    put32(b, dataBytes);
    for (double x : s) {
        const double c = x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : x;
        put16(b, uint16_t(int16_t(std::lround(c * 32767.0))));
    }
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const struct {
        const char* name;
        Samples samples;
    } sounds[] = {
        {"alarm_siren.wav", siren()},
        {"alarm_chime.wav", chime()},
    };
    for (const auto& sound : sounds) {
        const std::string path = std::string(argv[1]) + "/" + sound.name;
        const std::string bytes = wav(sound.samples);
        FILE* f = std::fopen(path.c_str(), "wb");
        bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f && std::fclose(f) != 0) written = false;
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
