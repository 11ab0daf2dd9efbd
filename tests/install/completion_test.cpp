// The shell completions: bash's completion function driven as bash-completion
// drives it (COMP_WORDS, COMP_CWORD), fish's through complete -C, zsh's
// through an interactive zsh on a pseudo-terminal that is given a Tab.
// Slash options in their own spelling with case ignored, /machine values,
// desktop-entry ids after /progIDOpen, files after /unix, programs along
// PATH for the operand, the program's own words after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "install_support.h"
#include "run.h"

namespace {

const std::string kSource = LANVO_SOURCE_DIR;

// A folder with a document, a subfolder, desktop entries and a program on
// a PATH of its own.
class Completion : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_.write("work/zqnotes.txt", "n\n");
        dir_.mkdir("work/sub");
        dir_.write("data/applications/editor.desktop", "[Desktop Entry]\nType=Application\n");
        dir_.write("data/applications/ed/x.desktop", "[Desktop Entry]\nType=Application\n");
        dir_.write("data/applications/other.desktop", "[Desktop Entry]\nType=Application\n");
        dir_.write("data/applications/readme.txt", "not an entry\n");
        dir_.script("bin/lanvotestprog", "exit 0\n");
        dir_.write("bin/lanvotestdata", "not a program\n");
        dir_.mkdir("none");
    }
    lt::RunOptions options()
    {
        lt::RunOptions o;
        o.cwd = dir_.at("work");
        o.env["PATH"] = dir_.at("bin") + ":/usr/bin:/bin";
        o.env["XDG_DATA_HOME"] = dir_.at("data");
        o.env["XDG_DATA_DIRS"] = dir_.at("none");
        o.env["HOME"] = dir_.at("none");
        return o;
    }
    // What bash's completion offers for the last word, sorted.
    std::vector<std::string> bash(const std::vector<std::string>& words)
    {
        std::vector<std::string> argv = {
            "bash",
            "--norc",
            "--noprofile",
            "-c",
            "source /usr/share/bash-completion/bash_completion || exit 9\n"
            "source \"$0\" || exit 9\n"
            "COMP_WORDS=(lanvo \"$@\"); COMP_CWORD=$#\n"
            "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
            "_lanvo lanvo \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n",
            kSource + "/completions/lanvo.bash"};
        argv.insert(argv.end(), words.begin(), words.end());
        auto r = lt::run(argv, options());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return sorted(r.out);
    }
    // What fish offers for the command line, without descriptions, sorted.
    std::vector<std::string> fish(const std::string& line)
    {
        auto r = lt::run({"fish", "--no-config", "-c",
                          "source $argv[1]; or exit 9; complete -C $argv[2]",
                          kSource + "/completions/lanvo.fish", line},
                         options());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string out;
        for (const auto& item : lt::split(r.out, '\n'))
            out += item.substr(0, item.find('\t')) + "\n";
        return sorted(out);
    }
    // What zsh's completion system offers for the line, sorted: an
    // interactive zsh on a pseudo-terminal (zpty) with compinit and the
    // function's folder on fpath gets the line and a Tab; a compadd that
    // records the matches it is given stands in for the builtin. Each step
    // waits for the shell's answer, so no typeahead is lost.
    std::vector<std::string> zsh(const std::string& line)
    {
        std::string out = dir_.at("zsh-matches");
        std::string matches = drive("drive.zsh", R"(zmodload zsh/zpty
fpath_dir=$1 out=$2 line=$3
zpty z zsh -f -i
zpty -w z "PS1='READY''> '"
zpty -r -m z junk '*READY> *'
zpty -w z "fpath=($fpath_dir \$fpath); autoload -U compinit; compinit -u -D; print \$((6*7))AB"
zpty -r -m z junk '*42AB*'
zpty -r -m z junk '*READY> *'
zpty -w z "compadd() { local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \"\${hits[@]}\" >> $out; builtin compadd \"\$@\"; }; print \$((6*7))CD"
zpty -r -m z junk '*42CD*'
zpty -r -m z junk '*READY> *'
zpty -w -n z "$line"$'\t'
zpty -w z $'\C-u'"print \$((6*7))XYZ"
zpty -r -m z junk '*42XYZ*'
zpty -d z
)",
                                    {zsh_functions_, out, line}, out);
        std::vector<std::string> v = sorted(matches);
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    }
    // The words of the line that an interactive bash holds after it was
    // given the line and a Tab: bash on a pseudo-terminal (zsh's zpty), with
    // bash-completion and the function loaded, then the line, turned into a
    // printf of its words to a file, is run. Each step waits for the
    // shell's answer.
    std::vector<std::string> bash_tab(const std::string& line)
    {
        std::string out = dir_.at("bash-words");
        std::string words = drive("drive-bash.zsh", R"(zmodload zsh/zpty
completion=$1 out=$2 line=$3
zpty b bash --norc --noprofile -i
zpty -w b "PS1='READY''> '; PS2="
zpty -r -m b junk '*READY> *'
zpty -w b "source /usr/share/bash-completion/bash_completion; source '$completion'; echo \$((6*7))AB"
zpty -r -m b junk '*42AB*'
zpty -r -m b junk '*READY> *'
zpty -w -n b "$line"$'\t'
zpty -w b $'\C-a'">'$out' printf '%s\\n' "
zpty -w b "echo \$((6*7))XYZ"
zpty -r -m b junk '*42XYZ*'
zpty -w b "exit"
zpty -d b
)",
                                  {kSource + "/completions/lanvo.bash", out, line}, out);
        return lt::split(words, '\n');
    }
    // Runs a zsh script, written to the file name, that drives a shell on a
    // pseudo-terminal with args; what the shell wrote to out.
    std::string drive(const std::string& name, const std::string& script,
                      const std::vector<std::string>& args, const std::string& out)
    {
        std::remove(out.c_str());
        std::vector<std::string> argv = {"zsh", "-f", dir_.write(name, script)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = lt::run(argv, options());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return lt::read_file(out);
    }
    static std::vector<std::string> sorted(const std::string& text)
    {
        std::vector<std::string> v;
        for (const auto& item : lt::split(text, '\n'))
            if (!item.empty())
                v.push_back(item);
        std::sort(v.begin(), v.end());
        return v;
    }
    lt::TempDir dir_;
    // The folder of _lanvo that zsh() puts first on fpath.
    std::string zsh_functions_ = kSource + "/completions";
};

using Words = std::vector<std::string>;

TEST_F(Completion, BashSlashOptionsInTheirCaseWithCaseIgnored)
{
    EXPECT_EQ(bash({"/wa"}), (Words{"/wait"}));
    EXPECT_EQ(bash({"/W"}), (Words{"/w", "/wait"}));
    EXPECT_EQ(bash({"/progid"}), (Words{"/ProgIDOpen"}));
    EXPECT_EQ(bash({"/B"}), (Words{"/b", "/belownormal"}));
    EXPECT_EQ(bash({"/?"}), (Words{"/?"}));
    EXPECT_EQ(bash({"/b", "/ma"}), (Words{"/machine", "/max"}));
    // After a title, an option taking its argument inline, and options
    // whose argument was consumed, it is still the options' turn.
    EXPECT_EQ(bash({"'\"My Title\"'", "/lo"}), (Words{"/low"}));
    EXPECT_EQ(bash({"/dsub", "/hi"}), (Words{"/high"}));
    EXPECT_EQ(bash({"/node", "/wait", "/re"}), (Words{"/realtime"}));
    EXPECT_EQ(bash({"/affinity", "3", "/ex"}), (Words{"/exec"}));
    EXPECT_EQ(bash({"-"}), (Words{"--help", "--version", "-h"}));
}

TEST_F(Completion, BashOptionArguments)
{
    EXPECT_EQ(bash({"/machine", ""}), (Words{"amd64", "arm", "arm64", "x86"}));
    EXPECT_EQ(bash({"/MACHINE", "AR"}), (Words{"arm", "arm64"}));
    EXPECT_EQ(bash({"/node", ""}), Words{});
    EXPECT_EQ(bash({"/D", ""}), (Words{"sub"}));
    EXPECT_EQ(bash({"/progIDOpen", ""}), (Words{"ed-x", "editor", "other"}));
    EXPECT_EQ(bash({"/PROGIDOPEN", "ed"}), (Words{"ed-x", "editor"}));
    EXPECT_EQ(bash({"/progIDOpen", "editor", "zq"}), (Words{"zqnotes.txt"}));
    EXPECT_EQ(bash({"/unix", "zq"}), (Words{"zqnotes.txt"}));
    EXPECT_EQ(bash({"/wait", "/exec", "s"}), (Words{"sub"}));
}

TEST_F(Completion, BashOperandAndTheProgramsWords)
{
    EXPECT_EQ(bash({"/wait", "lanvotest"}), (Words{"lanvotestprog"}));
    EXPECT_EQ(bash({"zq"}), (Words{"zqnotes.txt"}));
    // After the operand the words are the program's: no slash options.
    EXPECT_EQ(bash({"/wait", "lanvotestprog", "/wa"}), Words{});
    EXPECT_EQ(bash({"lanvotestprog", "zq"}), (Words{"zqnotes.txt"}));
    EXPECT_EQ(bash({"/unix", "zqnotes.txt", "/wa"}), Words{});
    EXPECT_EQ(bash({"/wait", "--help", "/wa"}), Words{});
}

// Names that the shell would take apart or run, inserted by a real bash
// quoted as bash itself quotes them: the line holds the one word, and
// nothing that the name spells is run.
TEST_F(Completion, BashInsertsHostileNamesQuoted)
{
    struct Case {
        const char *typed;
        Words words;
    };
    dir_.script("bin/lvqq;touch PWNQ", "exit 0\n");
    dir_.script("bin/lvrr$(touch PWNR)", "exit 0\n");
    dir_.script("bin/lvss `touch PWNS` x", "exit 0\n");
    dir_.write("data/applications/lvmy app.desktop", "[Desktop Entry]\nType=Application\n");
    dir_.write("data/applications/lvdd$(touch PWND)'q.desktop", "[Desktop Entry]\n");
    dir_.write("work/lvff;touch PWNF&", "f\n");
    dir_.mkdir("work/lvdir one");
    dir_.write("work/lvgg\"$(touch PWNG)\".txt", "g\n");
    const Case cases[] = {
        {"lanvo lvqq", {"lanvo", "lvqq;touch PWNQ"}},
        {"lanvo /wait lvrr", {"lanvo", "/wait", "lvrr$(touch PWNR)"}},
        {"lanvo lvss", {"lanvo", "lvss `touch PWNS` x"}},
        {"lanvo 'lvq", {"lanvo", "lvqq;touch PWNQ"}},
        {"lanvo \"lvr", {"lanvo", "lvrr$(touch PWNR)"}},
        {"lanvo /progIDOpen lvm", {"lanvo", "/progIDOpen", "lvmy app"}},
        {"lanvo /progIDOpen 'lvmy", {"lanvo", "/progIDOpen", "lvmy app"}},
        {"lanvo /progIDOpen lvmy\\ a", {"lanvo", "/progIDOpen", "lvmy app"}},
        {"lanvo /progIDOpen \"lvd", {"lanvo", "/progIDOpen", "lvdd$(touch PWND)'q"}},
        {"lanvo /progIDOpen lvd", {"lanvo", "/progIDOpen", "lvdd$(touch PWND)'q"}},
        {"lanvo /unix lvf", {"lanvo", "/unix", "lvff;touch PWNF&"}},
        {"lanvo lvg", {"lanvo", "lvgg\"$(touch PWNG)\".txt"}},
        {"lanvo 'lvg", {"lanvo", "lvgg\"$(touch PWNG)\".txt"}},
        {"lanvo lvdi", {"lanvo", "lvdir one/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bash_tab(c.typed), c.words) << c.typed;
    for (const char *marker : {"PWNQ", "PWNR", "PWNS", "PWND", "PWNF", "PWNG"}) {
        EXPECT_FALSE(std::filesystem::exists(dir_.at("work/") + marker)) << marker << " was run";
        EXPECT_FALSE(std::filesystem::exists(dir_.at(marker))) << marker << " was run";
    }
}

TEST_F(Completion, FishOffersTheSameWords)
{
    EXPECT_EQ(fish("lanvo /wa"), (Words{"/wait"}));
    EXPECT_EQ(fish("lanvo /progid"), (Words{"/ProgIDOpen"}));
    EXPECT_EQ(fish("lanvo /machine arm"), (Words{"arm", "arm64"}));
    EXPECT_EQ(fish("lanvo /progIDOpen ed"), (Words{"ed-x", "editor"}));
    EXPECT_EQ(fish("lanvo /unix zq"), (Words{"zqnotes.txt"}));
    EXPECT_EQ(fish("lanvo /wait lanvotest"), (Words{"lanvotestprog"}));
    EXPECT_EQ(fish("lanvo lanvotestprog /wa"), Words{});
}

TEST_F(Completion, ZshOffersTheSameWords)
{
    EXPECT_EQ(zsh("lanvo /wa"), (Words{"/wait"}));
    EXPECT_EQ(zsh("lanvo /W"), (Words{"/w", "/wait"}));
    EXPECT_EQ(zsh("lanvo /progid"), (Words{"/ProgIDOpen"}));
    EXPECT_EQ(zsh("lanvo /b /ma"), (Words{"/machine", "/max"}));
    EXPECT_EQ(zsh("lanvo /machine AR"), (Words{"arm", "arm64"}));
    EXPECT_EQ(zsh("lanvo /progIDOpen ed"), (Words{"ed-x", "editor"}));
    EXPECT_EQ(zsh("lanvo /unix zq"), (Words{"zqnotes.txt"}));
    EXPECT_EQ(zsh("lanvo /wait lanvotest"), (Words{"lanvotestprog"}));
    EXPECT_EQ(zsh("lanvo lanvotestprog zq"), (Words{"zqnotes.txt"}));
    EXPECT_EQ(zsh("lanvo /wait lanvotestprog /wa"), Words{});
}

TEST_F(Completion, ZshFunctionParses)
{
    std::string file = kSource + "/completions/_lanvo";
    auto r = lt::run({"zsh", "-n", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lt::read_file(file).substr(0, 15), "#compdef lanvo\n");
}

}  // namespace

namespace {

// After an install into a prefix other than /usr, a new shell finds the
// completions with no step of its own: zsh's in share/zsh/site-functions,
// which Debian's zsh searches under /usr/local as under its own prefix;
// fish's in share/fish/vendor_completions.d, fish's completionsdir moved to
// the prefix, which fish searches in each folder of XDG_DATA_DIRS.
class InstalledCompletion : public Completion {
  protected:
    void SetUp() override
    {
        Completion::SetUp();
        prefix_ = dir_.at("prefix");
        auto r = install_into(prefix_);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    std::string prefix_;
};

TEST_F(InstalledCompletion, ZshFindsItInTheSiteFunctionsOfThePrefix)
{
    std::string folder = prefix_ + "/share/zsh/site-functions";
    ASSERT_TRUE(std::filesystem::exists(folder + "/_lanvo"));
    // zsh's own fpath names the folder under /usr/local.
    auto fpath = lt::run({"zsh", "-f", "-c", "print -l $fpath"});
    ASSERT_EQ(fpath.exit_code, 0) << fpath.err;
    auto folders = lt::split(fpath.out, '\n');
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/local/share/zsh/site-functions"),
              folders.end())
        << fpath.out;
    zsh_functions_ = folder;
    EXPECT_EQ(zsh("lanvo /wa"), (Words{"/wait"}));
}

TEST_F(InstalledCompletion, FishFindsItThroughTheDataFolders)
{
    std::string folder = prefix_ + "/share/fish/vendor_completions.d";
    ASSERT_TRUE(std::filesystem::exists(folder + "/lanvo.fish"));
    auto pc = lt::run({"pkg-config", "--define-variable=prefix=" + prefix_, "--variable",
                       "completionsdir", "fish"});
    if (pc.exit_code == 0) {
        EXPECT_EQ(pc.out, folder + "\n");
    }
    // A fish with its whole configuration, in a fresh home, for which
    // XDG_DATA_DIRS names the prefix as a desktop session names
    // /usr/local/share, and PATH the prefix's programs.
    lt::RunOptions o = options();
    o.env["XDG_DATA_DIRS"] = prefix_ + "/share:/usr/share";
    o.env["PATH"] = prefix_ + "/bin:/usr/bin:/bin";
    o.env["XDG_CONFIG_HOME"] = dir_.at("none");
    auto r = lt::run({"fish", "-c", "complete -C 'lanvo /wa'"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\t')), "/wait") << r.out;
}

}  // namespace
