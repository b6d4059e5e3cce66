#pragma once
// The result of the restore-group dialog: what a factory restore resets.
// Confirm writes only the fields of the dialog's mode; the others stay false.
struct RestoreGroupSelection
{
    // mode 0: the media groups of the device-library restore
    bool mediaDisplay = false;
    bool mediaRecord = false;
    bool mediaAdvanced = false;
    bool mediaIntelligent = false;
    bool mediaNetwork = false;
    bool mediaDevice = false;
    bool mediaSystem = false;
    bool mediaExceptNetwork = false;
    bool mediaPairing = false;
    bool mediaAlarm = false;
    bool mediaAll = false;
    // mode 1: the web reset categories
    bool webChannel = false;
    bool webRecord = false;
    bool webAlarm = false;
    bool webNetwork = false;
    bool webDevice = false;
    bool webSystem = false;
    bool webAi = false;
    bool webEvent = false;
    bool webExceptNetworkParam = false;
    bool webNetworkAll = false;
    bool webPtz = false;
    // every mode
    bool confirmed = false;
    int mode = 0;
    // mode 2: the reset kind (0 to inactive, 1 restore defaults, 2 factory defaults)
    int resetKind = 0;

    bool anyMedia() const
    {
        return mediaDisplay || mediaRecord || mediaAdvanced || mediaIntelligent || mediaNetwork || mediaDevice
            || mediaSystem || mediaExceptNetwork || mediaPairing || mediaAlarm || mediaAll;
    }
    bool anyWeb() const
    {
        return webChannel || webRecord || webAlarm || webNetwork || webDevice || webSystem || webAi || webEvent
            || webNetworkAll || webPtz;
    }
};
