#pragma once
// Sets the edition, protocol and current-page flag of the settings for one
// test and puts the old values back afterwards.
#include "app/VdAppSetting.h"

namespace testutil {

class SettingsOverride final
{
public:
    SettingsOverride(int edition, int protocol, bool searchPageCurrent = true)
        : m_settings(VdAppSetting::GetInstance()),
          m_edition(m_settings->edition),
          m_protocol(m_settings->protocol),
          m_searchPageCurrent(m_settings->searchPageCurrent)
    {
        m_settings->edition = edition;
        m_settings->protocol = protocol;
        m_settings->searchPageCurrent = searchPageCurrent;
    }
    ~SettingsOverride()
    {
        m_settings->edition = m_edition;
        m_settings->protocol = m_protocol;
        m_settings->searchPageCurrent = m_searchPageCurrent;
    }
    SettingsOverride(const SettingsOverride&) = delete;
    SettingsOverride& operator=(const SettingsOverride&) = delete;

private:
    VdAppSetting* m_settings;
    int m_edition;
    int m_protocol;
    bool m_searchPageCurrent;
};

} // namespace testutil
