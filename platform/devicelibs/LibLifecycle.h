#pragma once
// Start-up/shut-down state shared by the three device libraries.

namespace devicelibs {

// Seconds an ONVIF search round listens, and how long a device request may take.
int onvifRoundSeconds();
int onvifRequestSeconds();
int onvifProbeRepeats();

// Whether KtNet sessions opened from now on encrypt their traffic.
bool netEncryptionEnabled();

// Called by KtNetRelease/KtOnvifRelease: stops every running job of that library.
void registerReleaseHook(int library, void (*hook)());
enum Library { kLibNet = 0, kLibOnvif = 1, kLibWrapper = 2 };

} // namespace devicelibs
