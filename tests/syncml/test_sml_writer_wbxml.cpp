// Independent check of the writer: a WBXML message written by the engine,
// decoded by libwbxml's wbxml2xml, is the same document as the engine's XML
// for the same command list.  Python's ElementTree compares the two (element
// names with their namespaces, texts, order), so the quoting, CDATA and
// declaration differences between the two writers do not count.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "support/temp_dir.h"
#include "test_sml_writer_fixtures.h"

using namespace smltest;

namespace {

// Each document becomes nested tuples of tag, text, sorted attributes and children, with a missing
// text counted as "". ElementTree puts the namespace into the tag, so a wrong namespace shows up
// as an element difference. The search goes depth first and checks the child counts before pairing
// children, since zip would silently drop the surplus. The script exits with 0 whether or not the
// documents differ; an unparsable file ends it with an error status instead.
const char kCompareScript[] = R"PY(
import sys
import xml.etree.ElementTree as ET

def shape(element):
    return (element.tag, element.text or "", sorted(element.attrib.items()),
            [shape(child) for child in element], element.tail or "")

def first_difference(a, b, path):
    if a[0] != b[0]:
        return "%s: element %r vs %r" % (path, a[0], b[0])
    here = path + "/" + a[0].split("}")[-1]
    if a[1] != b[1]:
        return "%s: text %r vs %r" % (here, a[1], b[1])
    if a[2] != b[2]:
        return "%s: attributes %r vs %r" % (here, a[2], b[2])
    if len(a[3]) != len(b[3]):
        return "%s: %d vs %d children" % (here, len(a[3]), len(b[3]))
    for x, y in zip(a[3], b[3]):
        d = first_difference(x, y, here)
        if d:
            return d
    return None

engine = shape(ET.parse(sys.argv[1]).getroot())
decoded = shape(ET.parse(sys.argv[2]).getroot())
difference = first_difference(engine, decoded, "")
print(difference if difference else "same")
)PY";

// Returns the command's standard output; callers add 2>&1 when they also want the errors. Failures
// come back as text too, so a caller comparing with "same" fails and shows the reason.
std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    // This is the wait status and not the bare exit code, so on Linux an exit code of 1 appears as
    // 256. With the suffix, output from a failed command cannot equal "same".
    if (status != 0) {
        out += " [exit " + std::to_string(status) + "]";
    }
    // Python's print ends the verdict with a newline, which would spoil the comparison with
    // "same".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Writes the message both ways, decodes the WBXML with wbxml2xml and
// returns the comparison's verdict ("same" or the first difference).
std::string compareWithLibwbxml(Message &message)
{
    Written xml = writeXml(message);
    Written wbxml = writeWbxml(message);
    // Stops before any file is written; the verdict then shows both result codes, XML first.
    if (xml.rc != MRVN_OK || wbxml.rc != MRVN_OK) {
        return "writer failed: " + std::to_string(xml.rc) + "/" + std::to_string(wbxml.rc);
    }
    // The directory must outlive both child commands, which open its files by path. The paths are
    // put in single quotes for the shell, so they may not contain one themselves.
    dmetest::TempDir dir;
    dir.write("engine.xml", xml.bytes);
    dir.write("engine.wbxml", wbxml.bytes);
    dir.write("compare.py", kCompareScript);
    // Mode 0 asks for compact output. Indentation would add whitespace texts that the engine's XML
    // does not have, and the comparison would report them.
    const std::string decode =
        "wbxml2xml -m 0 -o '" + dir.file("decoded.xml") + "' '" + dir.file("engine.wbxml") + "' 2>&1";
    const std::string decoded = run(decode);
    // Success is judged by the tool's message and a non-empty result file. Otherwise its own
    // output becomes the verdict.
    if (decoded.find("succeeded") == std::string::npos || dir.read("decoded.xml").empty()) {
        return "wbxml2xml: " + decoded;
    }
    // The engine's XML goes first, so in a reported "x vs y" the left side is the engine's XML and
    // the right side the decoded WBXML.
    return run("python3 '" + dir.file("compare.py") + "' '" + dir.file("engine.xml") + "' '" +
               dir.file("decoded.xml") + "' 2>&1");
}

} // namespace

// A device's opening message: credentials, size limits, two alerts and device information. The
// texts mix markup characters and both kinds of quotes, and the last one is 20,004 bytes long and
// ends in "-end", so a cut tail would show as a text difference.
TEST(SmlWriterLibwbxml, FirstPackage)
{
    mrvn_SmlCmd *hdr = header(0x1F2E, 1, "https://dm.example.com/omadm", "IMEI:356938035643809");
    hdr->u.hdr.cred = cred(meta(1, "syncml:auth-md5"), pcdata("Zm9vOmJhcg==", MRVN_SML_PCDATA_TEXT));
    // Nothing but the two size limits is given; the earlier arguments are the "not given"
    // defaults.
    hdr->u.hdr.meta = meta(0, nullptr, 0, 0, nullptr, 10000, 524288);
    Message message{
        hdr,
        alert(1, 1201),
        alert(2, 1226, "gen-1",
              {item(nullptr, loc("./FUMO/State"), meta(5, "org.openmobilealliance.dm.firmwareupdate.devicerequest", 4),
                    pcdata("1400", MRVN_SML_PCDATA_OPAQUE))}),
        generic(mrvn_BldBuildCmdReplace, 3, nullptr,
                {item(nullptr, loc("./DevInfo/DevId"), meta(4, "text/plain"), pcdata("IMEI:356938035643809")),
                 item(nullptr, loc("./DevInfo/Man"), meta(4), pcdata("Acme & Sons <Ltd>")),
                 item(nullptr, loc("./DevInfo/Mod"), meta(4), pcdata("Model \"X\" 'Pro'")),
                 item(nullptr, loc("./DevInfo/DmV"), meta(4), pcdata("1.2")),
                 item(nullptr, loc("./DevInfo/Lang"), meta(4), pcdata("en-US")),
                 item(nullptr, loc("./DevDetail/Ext/Long"), meta(4), pcdata(std::string(20000, 'q') + "-end"))}),
        final(),
    };
    EXPECT_EQ(compareWithLibwbxml(message), "same");
}

// Covers the remaining commands and the awkward values: the largest 16-bit session ID, a message
// ID of 2^32 + 1 that would shrink to 1 in 32 bits, a status with an absent code, an empty text,
// and "]]>", which would end a CDATA section early.
TEST(SmlWriterLibwbxml, ReplyWithEveryCommand)
{
    mrvn_SmlCmd *hdr = header(0xFFFF, 4294967297ull, "https://dm.example.com/omadm?a=1&b=2", "IMEI:1");
    // These fields are set behind the builder's back, so they need heap copies: the message
    // releases them with the command. The "&" and "<x>" have to be escaped in XML.
    hdr->u.hdr.respURI = dup("https://dm.example.com/omadm?s=9&t=<x>");
    hdr->u.hdr.target->locName = dup("server");
    Message message{
        hdr,
        status(1, 3, 0, MRVN_SML_CMD_HEADER, 401, "IMEI:1", "https://dm.example.com/omadm",
               chal(meta(1, "syncml:auth-md5", 0, 0, "Tm9uY2UtMTIz"))),
        status(2, 3, 4, MRVN_SML_CMD_GET, 200, "./DevDetail/SwV", nullptr, nullptr, {item(loc("./DevDetail/SwV"))}),
        status(3, 3, 5, MRVN_SML_CMD_REPLACE, MRVN_SML_ABSENT),
        results(4, 3, 4, meta(4, "text/plain"), "./DevDetail/SwV", nullptr,
                {item(nullptr, loc("./DevDetail/SwV"), nullptr, pcdata("build ]]> 7 <&> \xc3\xa9t\xc3\xa9", MRVN_SML_PCDATA_OPAQUE)),
                 item(nullptr, loc("./DevDetail/FwV"), meta(4, nullptr, 0, 3), pcdata("a]]b"), 1)}),
        alert(5, 1226, "corr & co",
              {item(loc("./srv"), loc("./FUMO/x", "fumo"),
                    meta(5, "org.example.type", 5, 0, nullptr, 0, 0, {"emi-one", "emi two"}), pcdata("200"))}),
        exec(6, meta(0, "text/plain"), "exec-corr", {item(loc("./FUMO/Update"), nullptr, nullptr, pcdata(""))}),
        container(mrvn_BldBuildCmdAtomic, 7, meta(4),
                  {generic(mrvn_BldBuildCmdAdd, 8, nullptr, {item(loc("./A/b"), nullptr, meta(6), nullptr)}),
                   generic(mrvn_BldBuildCmdDelete, 9, nullptr, {item(loc("./A/c"))}),
                   generic(mrvn_BldBuildCmdCopy, 10, nullptr, {item(loc("./A/d"), loc("./A/b"))}),
                   alert(11, 1101, nullptr, {item(nullptr, nullptr, nullptr, pcdata("MINDT=10"))})}),
        container(mrvn_BldBuildCmdSequence, 12, nullptr,
                  {generic(mrvn_BldBuildCmdGet, 13, nullptr, {item(loc("./DevInfo?list=Struct"))}),
                   generic(mrvn_BldBuildCmdReplace, 14, meta(11, "x", 7, 9, "bm9uY2U=", 1, 2),
                           {item(loc("./R"), nullptr, nullptr, pcdata("3.25"))})}),
        final(),
    };
    // Index 7 is the Atomic, counting the header as 0, three statuses, results, alert and exec.
    // Adding a command before it shifts the index. The flag has to be set before the comparison
    // writes the message.
    message.cmds()[7]->noResp = 1;
    EXPECT_EQ(compareWithLibwbxml(message), "same");
}

// Files a and b differ just in quote style and in how the empty element is spelled, which parsing
// removes. File c has another namespace, so its root tag already differs.
TEST(SmlWriterLibwbxml, DetectsADifference)
{
    // The comparison is not blind: a decoded document that differs is caught.
    dmetest::TempDir dir;
    dir.write("compare.py", kCompareScript);
    dir.write("a.xml", "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncBody><Final/></SyncBody></SyncML>");
    dir.write("b.xml", "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncBody><Final></Final></SyncBody></SyncML>");
    dir.write("c.xml", "<SyncML xmlns='SYNCML:SYNCML1.1'><SyncBody><Final/></SyncBody></SyncML>");
    // Ends inside an open quote, which the pieces added below close.
    const std::string script = "python3 '" + dir.file("compare.py") + "' '";
    EXPECT_EQ(run(script + dir.file("a.xml") + "' '" + dir.file("b.xml") + "'"), "same");
    // A script that crashed would also give something other than "same"; the check before this one
    // shows that the script runs.
    EXPECT_NE(run(script + dir.file("a.xml") + "' '" + dir.file("c.xml") + "'"), "same");
}
