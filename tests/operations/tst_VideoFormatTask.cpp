// The video-format flow's request bodies and its first-password setting: the
// reset body by the device's software text and offered reset kinds, the
// setting body, the form the configured first password must have, and where
// config.xml's value comes from.
#include "app/ConfigFileReader.h"
#include "app/VdAppSetting.h"
#include "operations/VideoFormatTask.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QJsonDocument>

namespace {

// Gives one text for equal objects: no white space, and members in the sorted order QJsonObject
// keeps. The expected texts must therefore list their members alphabetically.
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The software text decides the shape of the body; the offered kinds matter only for VC software.
struct ResetCase
{
    const char* name;
    const char* software;
    QList<QByteArray> kinds;
    const char* expected; // the body's "data" without the proof
};

} // namespace

TEST(VideoFormatTask, ResetBodyByFirmwareAndOfferedKinds)
{
    // VC software gets a single factory_type: the last offered factory kind, or factory_defaults
    // if none is offered. With factory_defaults, restore_defaults and factory_defaults_all the
    // result is factory_defaults_all. Other software gets nine flags, all true, whatever is
    // offered.
    const QList<ResetCase> cases = {
        {"VC firmware, nothing offered", "VC1.2.3", {}, R"({"factory_type":"factory_defaults"})"},
        {"VC firmware, no factory kind", "VC1.2.3", {"restore_to_inactive", "restore_defaults"},
         R"({"factory_type":"factory_defaults"})"},
        {"VC firmware, the later of two factory kinds", "VC9", {"factory_defaults", "restore_defaults", "factory_defaults_all"},
         R"({"factory_type":"factory_defaults_all"})"},
        {"small vc is not VC", "vc1.0", {"factory_defaults"},
         R"({"ai":true,"alarm":true,"channel":true,"device":true,"event":true,"network":true,"record":true,"storage":true,"system":true})"},
        {"other firmware", "V1.0.0.20260101", {"factory_defaults"},
         R"({"ai":true,"alarm":true,"channel":true,"device":true,"event":true,"network":true,"record":true,"storage":true,"system":true})"},
    };
    // Any object will do as proof, since the test only checks that it arrives unchanged.
    const QJsonObject proof{{QStringLiteral("cipher"), QStringLiteral("c")}, {QStringLiteral("seq"), 7}};
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject body = VideoFormatTask::resetBody(QString::fromLatin1(c.software), c.kinds, proof);
        ASSERT_EQ(body.keys(), QStringList{QStringLiteral("data")}) << "no version member";
        QJsonObject data = body.value(QStringLiteral("data")).toObject();
        // take() also removes the proof, so that what remains can be compared with the case's
        // expected text.
        EXPECT_EQ(data.take(QStringLiteral("base_secondary_authentication")).toObject(), proof);
        EXPECT_EQ(compact(data).toStdString(), std::string(c.expected));
    }
}

// Comparing the whole body also shows that no proof or version member is added.
TEST(VideoFormatTask, SettingBodyCarriesTheStandardAlone)
{
    EXPECT_EQ(VideoFormatTask::setBody(QStringLiteral("PAL")), QByteArray(R"({"data":{"video_format":"PAL"}})"));
    EXPECT_EQ(VideoFormatTask::setBody(QStringLiteral("NTSC")), QByteArray(R"({"data":{"video_format":"NTSC"}})"));
}

TEST(VideoFormatTask, FirstPasswordFormIsFourDigitsThenFourSmallLetters)
{
    // The refused texts cover the empty string, one character too few or too many, swapped halves,
    // capitals, a letter among the digits and a space among the letters.
    const struct
    {
        const char* text;
        bool ok;
    } cases[] = {{"2026abcd", true}, {"0000zzzz", true}, {"", false},        {"2026abc", false},
                 {"2026abcde", false}, {"abcd2026", false}, {"2026ABCD", false}, {"20a6abcd", false},
                 {"2026ab d", false}, {"1234", false}};
    for (const auto& c : cases)
        EXPECT_EQ(VdAppSetting::isFirstLoginPasswordForm(QString::fromLatin1(c.text)), c.ok) << c.text;
}

// The separate flag tells whether the element was in the file at all, which the password's text
// alone would not show.
TEST(VideoFormatTask, ConfigNamesTheFirstPassword)
{
    QByteArray xml = "<Config><Company>0</Company><FirstLoginPassword>2026abcd</FirstLoginPassword></Config>";
    // QBuffer works on the byte array it is given, so xml must outlive it.
    QBuffer buffer(&xml);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ConfigFileValues values;
    readConfigFile(&buffer, values);
    EXPECT_TRUE(values.firstLoginPasswordRead);
    EXPECT_EQ(values.firstLoginPassword, QStringLiteral("2026abcd"));

    QByteArray without = "<Config><Company>0</Company></Config>";
    QBuffer other(&without);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    // A fresh object, because a flag left over from the first read would hide the missing element.
    ConfigFileValues none;
    readConfigFile(&other, none);
    EXPECT_FALSE(none.firstLoginPasswordRead);
}
