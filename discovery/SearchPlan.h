#pragma once
// Which searches one LAN round starts, by edition, current protocol and view,
// and how many end markers close it (one per search started).
struct SearchPlan
{
    bool multiSearch = false;       // the edition's request (maker filter)
    bool plainMultiSearch = false;  // edition 42: also without the filter
    bool netSearch = false;         // KtNetSearchDev
    bool onvifSearch = false;       // ONVIF view
    int endMarkers = 0;

    static SearchPlan forRound(int edition, int protocol, bool onvifView);
    bool operator==(const SearchPlan& o) const
    {
        return multiSearch == o.multiSearch && plainMultiSearch == o.plainMultiSearch
            && netSearch == o.netSearch && onvifSearch == o.onvifSearch && endMarkers == o.endMarkers;
    }
};
