/*
 * Parses the mapotvar-batch command line with CLI11 into a TBatchArguments, or ends the call with
 * an exit status. Two options are rewritten first: "--reject" takes a number only when one
 * follows, and "--report -" becomes the hidden "--report-lines" flag. The rewritten words are
 * reversed because CLI11's vector parse expects them in that order. After the parse, the number
 * options are checked and stored as typed values and the --list names are appended. The call is
 * refused with 2 when no project remains, or when -o is given with more than one project.
 */
#include "app/BatchArguments.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

#include "base/SystemErrorText.h"
#include "control/RoundTripNumber.h"

namespace mapotvar {

namespace {

// The help footer. Its 0 and 2 are the statuses returned below, 3 is FlaggedExitStatus and 128 + N
// is what the interrupt watcher exits with.
const char* ExitStatusText = "Návratové kódy:\n"
                             "  0          všechny výstupy zapsány (nebo --info, --help, --version)\n"
                             "  1          některý list selhal (chyba projektu, obrázku, výpočtu nebo zápisu);\n"
                             "             z něj nebylo zapsáno nic, ostatní listy zapsány\n"
                             "             (nebo nešlo zapisovat na standardní výstup; další listy nespuštěny)\n"
                             "  2          chybné argumenty, nebo listy zapisující týž soubor či vstup jiného listu\n"
                             "  3          všechny výstupy zapsány, ale některý list je nad mezí --max-mxy (k prohlédnutí)\n"
                             "  128 + N    přerušeno signálem N (130 Ctrl-C, 129 SIGHUP, 143 SIGTERM); hotové výstupy\n"
                             "             zůstaly, rozpracované nezapsány\n";

} // namespace

// Reads until getline fails, so a last line with no newline is still taken. Only spaces and tabs
// count as blank, and a kept name keeps its leading and trailing blanks.
std::vector<std::string> ReadProjectList(std::istream& list)
{
    std::vector<std::string> projects;
    std::string line;
    while (std::getline(list, line)) {
        // The CR is dropped before the blank test, so a line holding only "\r" is skipped like an
        // empty one.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line of blanks is as empty as an empty one; a name is otherwise taken whole, blanks and all.
        if (line.find_first_not_of(" \t") != std::string::npos)
            projects.push_back(line);
    }
    return projects;
}

TParsedArguments ParseBatchArguments(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                                     std::ostream& err)
{
    CLI::App app{"Umístí naskenované kresby do souřadnicové sítě S-JTSK podle projektů Mapotvar a zapíše\n"
                 "jednobitové obrázky BMP (nebo GeoTIFF, končí-li název výstupu .tif) s křížky souřadnicové sítě,\n"
                 "body a liniemi polygonu.",
                 "mapotvar-batch"};
    TBatchArguments parsed;
    std::string listFile;
    // Every word that is not an option becomes a project; --list names are added after these once
    // the parse is done.
    app.add_option("PROJECT", parsed.Projects, "Soubory projektů (.mvp)");
    app.add_option("--list", listFile, "Projekty ze souboru, jeden na řádek (- standardní vstup)");
    app.add_option("-o,--output", parsed.OutputFile, "Zapsat výstup do tohoto souboru místo výstupního souboru projektu (jen s jedním projektem)");
    // PositiveNumber refuses 0, so Jobs is 0 only when -j is absent and the machine chooses.
    app.add_option("-j,--jobs", parsed.Jobs, "Počítat N listů současně (bez -j: podle jader a paměti počítače)")
        ->check(CLI::PositiveNumber);
    app.add_flag("-q,--quiet", parsed.Quiet, "Nezobrazovat průběh");
    app.add_flag("--world-file", parsed.WorldFile, "Zapsat též georeferenci (u BMP soubor .bpw a .aux.xml, u GeoTIFF .tfw; EPSG:5514)");
    app.add_option("--compress", parsed.Compression, "Komprese výstupu GeoTIFF: g4 (výchozí), deflate nebo none")
        ->check(CLI::IsMember({"g4", "deflate", "none"}));
    app.add_flag("--report", parsed.ReportBeside, "Zapsat protokol NAME.json vedle každého výstupu (--report -: řádky JSON na výstup)");
    // Hidden by the empty group and given no help text; it is reached only through the rewrite of
    // "--report -" below.
    app.add_flag("--report-lines", parsed.ReportLines)->group(""); // what "--report -" becomes
    app.add_flag("--info", parsed.Info, "Jen vypsat nastavení projektů, transformace a jejich věrohodnost");
    // Both are kept as text and converted after the parse, where their own errors can be reported.
    std::string transform, reject;
    app.add_option("--transform", transform, "Transformace: three (body A, B, C přesně; výchozí), affine (vyrovnání všemi body) "
                                             "nebo piecewise (síť trojúhelníků); bez volby podle souboru bodů projektu")
        ->check(CLI::IsMember({"three", "affine", "piecewise"}));
    app.add_option("--points", parsed.Control.PointFiles, "Přidat body ze souboru (.mvb, nebo .points z QGIS); lze opakovat")
        ->allow_extra_args(false);
    app.add_option("--reject", reject, "Vyřazovat odlehlé body, dokud |v| > K × mxy (--reject bez čísla: K = 3)");
    app.add_option("--export-points", parsed.Control.ExportPoints, "Zapsat body pro QGIS (.points, EPSG:5514)");
    app.add_option("--export-gcp", parsed.Control.ExportGcp, "Zapsat body pro GDAL (řádky „-gcp X Y E N“ pro gdal_translate)");
    app.add_option("--export-mesh", parsed.Control.ExportMesh, "Zapsat síť trojúhelníků jako GeoJSON (EPSG:5514)");
    std::string crosses, maxMxy;
    app.add_option("--crosses", crosses, "Najít kříže souřadnicové sítě s krokem STEP metrů (od bodů A, B, C) a přidat je k bodům");
    app.add_option("--max-mxy", maxMxy, "Označit list k prohlédnutí, je-li mxy vyrovnání nad METRES metrů (návratový kód 3)");
    app.set_version_flag("--version", std::string("mapotvar-batch ") + MAPOTVAR_VERSION);
    app.footer(ExitStatusText);

    // "--report -" would leave "-" as a project and "--report FILE" would eat a project: the flag takes no value.
    // "--reject" takes a figure only when one follows: a project name after it stays a project.
    std::vector<std::string> words;
    // Examples: "--reject a.mvp" becomes "--reject=3" and a.mvp stays a project; "--reject 2.5
    // a.mvp" becomes "--reject=2.5" and the 2.5 is consumed; "--report - a.mvp" becomes
    // "--report-lines a.mvp". A word such as "--reject=2" passes through unchanged and is checked
    // after the parse.
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        if (arguments[k] == "--reject") {
            // A following word counts as a figure only if ReadRoundTrip reads it as a number; its
            // sign is checked later.
            const bool figure = k + 1 < arguments.size() && ReadRoundTrip(arguments[k + 1]).has_value();
            words.push_back("--reject=" + (figure ? arguments[k + 1] : std::string("3")));
            k += figure ? 1 : 0;
        } else if ((arguments[k] == "--report" && k + 1 < arguments.size() && arguments[k + 1] == "-") || arguments[k] == "--report=-") {
            words.push_back("--report-lines");
            k += arguments[k] == "--report" ? 1 : 0;
        } else {
            words.push_back(arguments[k]);
        }
    }
    // CLI11 consumes a vector from its back, so the words must be handed over last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {std::nullopt, 0};
    } catch (const CLI::CallForVersion&) {
        out << app.version() << "\n";
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
        err << "mapotvar-batch: " << error.what() << "\n";
        return {std::nullopt, 2};
    }
    // IsMember has already limited the text to three, affine or piecewise.
    if (!transform.empty())
        parsed.Control.Transform = TransformFromText(transform);
    if (!reject.empty()) {
        const std::optional<double> k = ReadRoundTrip(reject);
        // Written as !(k > 0) so that NaN is refused along with zero and negatives.
        if (!k || !(*k > 0)) {
            err << "mapotvar-batch: --reject: \"" << reject << "\" není kladné číslo\n";
            return {std::nullopt, 2};
        }
        parsed.Control.RejectK = k;
    }
    // One check serves both options. Each tuple holds the option name for the message, its text
    // and the optional field it fills.
    for (const auto& [option, text, target] : {std::tuple{"--crosses", &crosses, &parsed.Control.CrossesStep},
                                                std::tuple{"--max-mxy", &maxMxy, &parsed.Control.MaxMxyM}}) {
        if (text->empty())
            continue;
        const std::optional<double> value = ReadRoundTrip(*text);
        // Zero, negatives, NaN and infinities are all refused; for example "0" or "inf" ends the
        // call with 2.
        if (!value || !(*value > 0) || !std::isfinite(*value)) {
            err << "mapotvar-batch: " << option << ": \"" << *text << "\" není kladné číslo metrů\n";
            return {std::nullopt, 2};
        }
        *target = value;
    }
    if (!listFile.empty()) {
        // "-" reads the list from the stream passed in, which RunBatch sets to standard input
        // unless a caller supplies another.
        if (listFile == "-") {
            for (std::string& project : ReadProjectList(in))
                parsed.Projects.push_back(std::move(project));
        } else {
            std::error_code error;
            // The error_code form does not throw. A directory is caught here so that it gets its
            // own message rather than going on to be opened.
            if (std::filesystem::is_directory(listFile, error)) {
                err << "mapotvar-batch: seznam projektů " << listFile << " je složka; zadejte soubor se seznamem projektů\n";
                return {std::nullopt, 2};
            }
            std::ifstream list(listFile);
            if (!list) {
                // errno is taken from the failed open.
                err << "mapotvar-batch: seznam projektů " << listFile << " nelze otevřít: " << SystemErrorText(errno) << "\n";
                return {std::nullopt, 2};
            }
            for (std::string& project : ReadProjectList(list))
                parsed.Projects.push_back(std::move(project));
        }
    }
    // Also reached when --list yields only blank lines.
    if (parsed.Projects.empty()) {
        err << "mapotvar-batch: zadejte soubor projektu (nebo --list SEZNAM); --help vypíše možnosti\n";
        return {std::nullopt, 2};
    }
    if (!parsed.OutputFile.empty() && parsed.Projects.size() > 1) {
        err << "mapotvar-batch: -o lze zadat jen s jedním projektem (zadáno " << parsed.Projects.size() << ")\n";
        return {std::nullopt, 2};
    }
    return {parsed, 0};
}

} // namespace mapotvar
