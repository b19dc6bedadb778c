#include "caliguide/CaptureSound.h"

#include "caliguide/ThreadName.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace caliguide {

namespace {

constexpr int kToneHz = 1500;
constexpr int kToneMs = 300;
constexpr unsigned kSampleRate = 48000;

// ALSA reports a missing card on standard error; a tool without sound just stays silent.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// One tone at a time in the process: they share the device and ALSA's configuration cache.
std::mutex g_toneMutex;

// Plays on an open device; returns when the last sample has been played.
void playOn(snd_pcm_t* pcm) {
    snd_pcm_nonblock(pcm, 0);
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                           kSampleRate, 1, 100000) == 0) {
        const int n = static_cast<int>(kSampleRate) * kToneMs / 1000;
        const int fade = static_cast<int>(kSampleRate) / 200;  // 5 ms ramps, no clicks
        std::vector<int16_t> samples(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double ramp = std::min({1.0, i / double(fade), (n - 1 - i) / double(fade)});
            samples[static_cast<size_t>(i)] = static_cast<int16_t>(
                12000.0 * ramp * std::sin(2.0 * std::numbers::pi * kToneHz * i / kSampleRate));
        }
        snd_pcm_sframes_t written = 0;
        while (written < n) {
            snd_pcm_sframes_t w = snd_pcm_writei(pcm, samples.data() + written,
                                                 static_cast<snd_pcm_uframes_t>(n - written));
            if (w < 0)
                w = snd_pcm_recover(pcm, static_cast<int>(w), 1);
            if (w < 0)
                break;
            written += w;
        }
        snd_pcm_drain(pcm);
    }
}

}  // namespace

void PlayCaptureTone() {
    std::lock_guard<std::mutex> lock(g_toneMutex);
    snd_lib_error_set_handler(quietAlsaErrors);
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking so a busy device cannot hold the beep thread; writes then block.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0) {
        playOn(pcm);
        snd_pcm_close(pcm);
    }
    // The configuration ALSA caches per process is read again for the next tone.
    snd_config_update_free_global();
}

CCaptureSound::CCaptureSound(std::function<void()> play)
    : m_play(std::move(play)), m_thread([this] { run(); }) {}

CCaptureSound::~CCaptureSound() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CCaptureSound::Beep() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bPending = true;
    }
    m_wake.notify_all();
}

int CCaptureSound::beepsPlayed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPlayed;
}

void CCaptureSound::run() {
    m_threadId = NameThisThread("cali-beep");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bPending || m_bStop; });
        if (m_bStop)
            break;
        m_bPending = false;
        lock.unlock();
        if (m_play)
            m_play();
        lock.lock();
        ++m_nPlayed;
    }
}

}  // namespace caliguide
