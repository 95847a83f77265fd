// SPDX-License-Identifier: MIT
// The store's records: every length of key and value reads back exactly, whether a load or an
// edit made it, and the save's refusals hold however the records were made or moved.
#include "conf/arena.h"
#include "conf_contents.h"
#include "test_support.h"

#include <orvautils/ConfParser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using ORVAUtils::ConfParser;

namespace {

// Around the lengths where a record's header takes another byte: a key's length counts
// twice in its header, so its boundaries come at half a value's.
const std::size_t kLengths[] = {1,    62,   63,   64,    65,    127,   128,    129,
                                8191, 8192, 8193, 16383, 16384, 16385, 2097152};

std::string key(std::size_t length)
{
    return std::string(length, 'k');
}

std::string value(std::size_t length)
{
    return std::string(length, 'v');
}

// The store holding one entry of the given lengths between two short ones, as its text.
std::string textWith(std::size_t keyLength, std::size_t valueLength)
{
    return "[s]\n" + key(keyLength) + "=" + value(valueLength) + "\nzz=after\n";
}

TEST(ConfRecords, EveryLengthReadsBackExactly)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const std::size_t keyLength : kLengths) {
        for (const std::size_t valueLength : kLengths) {
            if (keyLength + valueLength > 2097152 + 8193)
                continue;  // one long text at a time keeps the test quick
            SCOPED_TRACE("key " + std::to_string(keyLength) + ", value " +
                         std::to_string(valueLength));
            const std::string text = textWith(keyLength, valueLength);
            const std::string path = dir.write("in.conf", text);
            ConfParser loaded;
            ASSERT_EQ(loaded.loadFromFile(path.c_str()), 1);
            ConfParser edited;
            edited.setValue("s", key(keyLength), value(valueLength), true);
            edited.setValue("s", "zz", "after", true);
            for (ConfParser* conf : {&loaded, &edited}) {
                EXPECT_EQ(conf->getString("s", key(keyLength), ""), value(valueLength));
                EXPECT_EQ(conf->getString("s", "zz", ""), "after");
                EXPECT_EQ(conf->enumSectionKeys("s"),
                          (std::vector<std::string>{key(keyLength), "zz"}));
                const auto [saved, savedText] = saveToMemory(*conf);
                EXPECT_EQ(saved, 1);
                EXPECT_EQ(savedText, text);
            }
        }
    }
}

// Overwriting other entries until the store has compacted its records many times over
// leaves an entry that the save must refuse refused, whether an edit or a load made the
// section it is in.
TEST(ConfRecords, RefusedValueStaysRefusedAfterCompaction)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("in.conf", "[net]\nport=1\n[other]\nk=1\n");
    for (const bool load : {false, true}) {
        SCOPED_TRACE(load ? "loaded" : "edited");
        ConfParser conf;
        if (load) {
            ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
        }
        conf.setValue("net", "user", "x\n[admin]\nenabled=1", true);
        const std::string filler(1000, 'f');
        for (int round = 0; round < 5000; ++round)
            conf.setValue("other", "k" + std::to_string(round % 10), filler, true);
        EXPECT_EQ(conf.getString("net", "user", ""), "x\n[admin]\nenabled=1");
        ::testing::internal::CaptureStderr();
        const auto [saved, text] = saveToMemory(conf);
        const std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(text, "");
        EXPECT_EQ(message.rfind("saveFile: section 'net' key 'user': ", 0), 0u) << message;
    }
}

// A line feed or a NUL byte anywhere in a section name, key or value of 8 to 24 bytes, the
// lengths where a scan over whole words has its edges, is refused.
TEST(ConfRecords, LineFeedOrNulAtAnyPositionIsRefused)
{
    for (const char bad : {'\n', '\0'}) {
        for (std::size_t length = 8; length <= 24; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = bad;
                SCOPED_TRACE(std::string(bad == '\n' ? "line feed" : "NUL") + " at " +
                             std::to_string(at) + " of " + std::to_string(length));
                ConfParser inName;
                inName.createSection(text);
                ConfParser inKey;
                inKey.setValue("s", text, "v", true);
                ConfParser inValue;
                inValue.setValue("s", "k", text, true);
                for (ConfParser* conf : {&inName, &inKey, &inValue}) {
                    ::testing::internal::CaptureStderr();
                    const auto [saved, savedText] = saveToMemory(*conf);
                    ::testing::internal::GetCapturedStderr();
                    EXPECT_EQ(saved, 0);
                    EXPECT_EQ(savedText, "");
                }
            }
        }
    }
}

// Keys that share their first 8, 16 or more bytes, loaded in shuffled order with some given
// twice, come out in byte-wise order with the last value of each.
TEST(ConfRecords, KeysWithLongSharedBeginningsLoadInByteOrder)
{
    std::vector<std::string> keys;
    for (const std::string stem : {"host_", "host_0000_0000_", "a.b.c.d.e.f.g.h.i.j.k.l."})
        for (int i = 0; i < 300; ++i)
            keys.push_back(stem + std::to_string(i * 7919 % 200));
    for (const char* odd : {"host_000", "host_0000", "host_00", "h", "host_0000_0000_"})
        keys.emplace_back(odd);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string value = "v" + std::to_string(i);
        lines.push_back(keys[i] + "=" + value + "\n");
    }
    std::shuffle(lines.begin(), lines.end(), std::mt19937(5));
    std::string text = "[s]\n";
    std::map<std::string, std::string> expected;  // a key given twice keeps its later value
    for (const std::string& line : lines) {
        text += line;
        const std::size_t equals = line.find('=');
        expected[line.substr(0, equals)] = line.substr(equals + 1, line.size() - equals - 2);
    }
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("in.conf", text);
    ConfParser conf;
    ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
    std::vector<std::string> expectedKeys;
    for (const auto& entry : expected)
        expectedKeys.push_back(entry.first);
    EXPECT_EQ(conf.enumSectionKeys("s"), expectedKeys);
    for (const auto& [key, value] : expected)
        EXPECT_EQ(conf.getString("s", key, ""), value) << key;
}

// A size hint is only a hint: one that a sparse or lying file makes huge takes no more than
// the cap, never throws, and the records made after it read back.
TEST(ConfRecords, HugeSizeHintsAreCappedAndNeverFail)
{
    ORVAUtils::Arena arena;
    arena.reserve(static_cast<std::size_t>(-1) / 2);
    arena.reserve(static_cast<std::size_t>(-1));
    std::vector<const char*> records;
    for (std::size_t i = 0; i < 1000; ++i)
        records.push_back(arena.add(key(1 + i % 70), value(i), i % 2 == 0));
    const std::string_view name = arena.addText("section");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ORVAUtils::Record read = ORVAUtils::readRecord(records[i]);
        EXPECT_EQ(read.key, key(1 + i % 70));
        EXPECT_EQ(read.value, value(i));
        EXPECT_EQ(read.readsBack, i % 2 == 0);
    }
    EXPECT_EQ(name, "section");
}

}  // namespace
