// SyncML reader and writer throughput on a server package of about 100
// commands, in XML and WBXML, beside libwbxml parsing the same WBXML.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libwbxml_reference.h"

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "platform/android_standin.h"

namespace {

// Builds one SyncML package as text, keeps it as XML, as a parsed command list and as WBXML, and
// times conversions from these forms. The list comes from parsing the XML, and the WBXML from
// writing that list, so all runs work on the same commands. package() builds the three on first
// use and shares them between the benchmarks; main triggers this before any run. Decode runs
// create and destroy a list per iteration, while encode runs reuse the shared one.
std::string item(const std::string &uri, const std::string &meta = "", const std::string &data = "")
{
    std::string text = "        <Item>\n          <Target><LocURI>" + uri + "</LocURI></Target>\n";
    // Both parts are optional: Get and Delete pass only a URI and get neither element. Values go
    // in unescaped, so a caller must pass text already escaped for XML.
    if (!meta.empty())
        text += "          <Meta>" + meta + "</Meta>\n";
    if (!data.empty())
        text += "          <Data>" + data + "</Data>\n";
    return text + "        </Item>\n";
}

std::string metinf(const char *name, const std::string &value)
{
    // The namespace is declared on the element itself because the document's default one is
    // SyncML's own.
    return std::string("<") + name + " xmlns=\"syncml:metinf\">" + value + "</" + name + ">";
}

// A server package as a DM server sends it: indented, with a header
// holding credentials, a Status for the client's header and 100 commands.
std::string serverPackage()
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SyncML xmlns=\"SYNCML:SYNCML1.2\">\n"
        "  <SyncHdr>\n    <VerDTD>1.2</VerDTD>\n    <VerProto>DM/1.2</VerProto>\n    <SessionID>1A2F</SessionID>\n"
        "    <MsgID>2</MsgID>\n    <Target><LocURI>IMEI:356938035643809</LocURI></Target>\n"
        "    <Source><LocURI>https://dm.example.com/oma/dm</LocURI></Source>\n"
        "    <Cred><Meta>" +
        metinf("Format", "b64") + metinf("Type", "syncml:auth-md5") +
        "</Meta><Data>Zk9vYmFyRGlnZXN0VmFsdWU9PQ==</Data></Cred>\n"
        "    <Meta>" +
        metinf("MaxMsgSize", "65536") +
        "</Meta>\n  </SyncHdr>\n  <SyncBody>\n"
        "    <Status><CmdID>1</CmdID><MsgRef>2</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
        "<TargetRef>https://dm.example.com/oma/dm</TargetRef><SourceRef>IMEI:356938035643809</SourceRef>"
        "<Data>200</Data></Status>\n";
    // The Status above already uses CmdID 1.
    int cmdID = 2;
    for (int i = 0; i < 100; ++i) {
        const std::string id = "      <CmdID>" + std::to_string(cmdID++) + "</CmdID>\n";
        const std::string node = "./Vendor/Example/Settings/Group" + std::to_string(i % 7) + "/Leaf" + std::to_string(i);
        // The six kinds take turns: 100 commands make 17 each of Get, Replace, Add and Exec and 16
        // each of Alert and Atomic.
        switch (i % 6) {
        case 0:
            xml += "    <Get>\n" + id + item(node) + item(node + "/Sub") + "    </Get>\n";
            break;
        case 1:
            xml += "    <Replace>\n" + id +
                   item(node, metinf("Format", "chr") + metinf("Type", "text/plain"),
                        "value &amp; text number " + std::to_string(i) + " for the device") +
                   "    </Replace>\n";
            break;
        case 2:
            xml += "    <Add>\n" + id + item(node, metinf("Format", "int"), std::to_string(i * 37)) + "    </Add>\n";
            break;
        case 3:
            xml += "    <Exec>\n" + id + "      <Correlator>corr-" + std::to_string(i) + "</Correlator>\n" +
                   item(node + "/Run", metinf("Format", "chr"), "start") + "    </Exec>\n";
            break;
        case 4:
            xml += "    <Alert>\n" + id + "      <Data>1101</Data>\n" +
                   "      <Item><Data>MAXDT=30&amp;DR=0</Data></Item>\n"
                   "      <Item><Data>Apply the new settings?</Data></Item>\n    </Alert>\n";
            break;
        default: {
            // The Atomic took its own ID before the switch, so IDs rise in document order: i = 5
            // gives 7 to the Atomic, 8 to the Delete and 9 to the Replace. Separate statements fix
            // that order, which the operands of one + chain would not.
            const std::string deleteID = std::to_string(cmdID++);
            const std::string replaceID = std::to_string(cmdID++);
            xml += "    <Atomic>\n" + id + "      <Delete><CmdID>" + deleteID + "</CmdID>" + item(node + "/Old") +
                   "</Delete>\n      <Replace><CmdID>" + replaceID + "</CmdID>" +
                   item(node, metinf("Format", "b64"), "QmluYXJ5IGNvbnRlbnQ=") + "</Replace>\n    </Atomic>\n";
            break;
        }
        }
    }
    return xml + "    <Final/>\n  </SyncBody>\n</SyncML>\n";
}

struct Package {
    std::string xml;
    std::string wbxml;
    mrvn_ListNode list;

    // Aborts the program on failure, so a benchmark never runs on a half-built package.
    Package()
    {
        mrvn_ListHeadInit(&list);
        xml = serverPackage();
        if (mrvn_TranslatorSml2CmdList(MRVN_SML_ENCODING_XML, &list, reinterpret_cast<const uint8_t *>(xml.data()),
                                       xml.size()) != MRVN_OK) {
            std::fprintf(stderr, "bench_sml: the package does not parse\n");
            std::abort();
        }
        uint8_t *out = nullptr;
        uint64_t length = 0;
        if (mrvn_TranslatorCmdList2Sml(MRVN_SML_ENCODING_WBXML, &list, &out, &length) != MRVN_OK) {
            std::fprintf(stderr, "bench_sml: the package cannot be written\n");
            std::abort();
        }
        // The writer hands over a heap buffer; the string keeps a copy and the buffer is freed
        // here.
        wbxml.assign(reinterpret_cast<const char *>(out), length);
        std::free(out);
    }
};

// Swallows the engine's log lines so that printing them does not enter the timings.
void dropLogLine(void *, int, const char *, const char *) {}

const Package &package()
{
    static const Package p;
    return p;
}

void report(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    // Messages per second compare across encodings where bytes per second do not, because the same
    // package has a different size in XML and in WBXML.
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["commands"] = static_cast<double>(mrvn_ListLength(&package().list) - 1);
}

void decode(benchmark::State &state, uint32_t encoding, const std::string &bytes)
{
    for (auto _ : state) {
        mrvn_ListNode list;
        mrvn_ListHeadInit(&list);
        const int32_t rc = mrvn_TranslatorSml2CmdList(encoding, &list, reinterpret_cast<const uint8_t *>(bytes.data()),
                                                      bytes.size());
        if (rc != MRVN_OK)
            state.SkipWithError("parse failed");
        // Runs after a failed parse too, and inside the loop, so the decode figures include
        // freeing the list.
        mrvn_BldDestroyCmdList(&list);
    }
    report(state, bytes.size());
}

void encode(benchmark::State &state, uint32_t encoding)
{
    size_t bytes = 0;
    // The shared package is const but the writer takes a mutable list. The encode runs depend on
    // the writer leaving it unchanged.
    auto &list = const_cast<mrvn_ListNode &>(package().list);
    for (auto _ : state) {
        uint8_t *out = nullptr;
        uint64_t length = 0;
        if (mrvn_TranslatorCmdList2Sml(encoding, &list, &out, &length) != MRVN_OK)
            state.SkipWithError("write failed");
        // Kept outside the loop because report needs the output size, known only after a write.
        bytes = length;
        std::free(out);
    }
    report(state, bytes);
}

void BM_EngineDecodeXml(benchmark::State &state)
{
    decode(state, MRVN_SML_ENCODING_XML, package().xml);
}

void BM_EngineDecodeWbxml(benchmark::State &state)
{
    decode(state, MRVN_SML_ENCODING_WBXML, package().wbxml);
}

void BM_EngineEncodeXml(benchmark::State &state)
{
    encode(state, MRVN_SML_ENCODING_XML);
}

void BM_EngineEncodeWbxml(benchmark::State &state)
{
    encode(state, MRVN_SML_ENCODING_WBXML);
}

// libwbxml's parse of the same WBXML into its document tree.
void BM_LibwbxmlTreeFromWbxml(benchmark::State &state)
{
    // The helper takes a non-const string, so it gets a private copy, made before timing starts.
    std::string copy = package().wbxml;
    for (auto _ : state)
        if (!benchref::libwbxmlTree(copy))
            state.SkipWithError("libwbxml parse failed");
    report(state, copy.size());
}

// libwbxml's WBXML to XML conversion (its parse plus XML generation).
void BM_LibwbxmlConvToXml(benchmark::State &state)
{
    std::string copy = package().wbxml;
    for (auto _ : state)
        if (!benchref::libwbxmlToXml(copy))
            state.SkipWithError("libwbxml conversion failed");
    report(state, copy.size());
}

} // namespace

// Registration happens during static initialisation; nothing runs until main calls
// RunSpecifiedBenchmarks, after the log hook is in place.
BENCHMARK(BM_EngineDecodeXml);
BENCHMARK(BM_EngineDecodeWbxml);
BENCHMARK(BM_EngineEncodeXml);
BENCHMARK(BM_EngineEncodeWbxml);
BENCHMARK(BM_LibwbxmlTreeFromWbxml);
BENCHMARK(BM_LibwbxmlConvToXml);

int main(int argc, char **argv)
{
    // Must come before the first package() call, whose parse and write could already log.
    vex_android_log_set_hook(dropLogLine, nullptr);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over stops the program with
    // status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("package: %zu commands, XML %zu bytes, WBXML %zu bytes\n",
                static_cast<size_t>(mrvn_ListLength(&package().list) - 1), package().xml.size(),
                package().wbxml.size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
