// The groups of commands that bench/run times, as one table. A group names
// the world its commands need (folders, files, a MIME database, made before
// any group is timed), its rows, the peers that start the same program and
// wait for it, the notes below its rows and the targets judged once it is
// measured.

#include "runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

extern char **environ;

namespace bench {

namespace {

// What a group's commands run against. Its names stand for "@name" in the
// rows' arguments and environment and in the notes; "@args" as a whole
// argument stands for all of args.
struct World {
    bool ok = true;  // false: the group is left out
    Strings env;     // every row's, before a row's own additions
    std::string cwd;
    Strings args;
    std::map<std::string, std::string> names;
};

using Maker = World (*)(const Bench& b, int n);

// In argv and needs, "which:NAME" is NAME found along the runner's PATH. A
// row whose program is not installed, or that names what its world did not
// make, is left out.
// The target of a row against the group's first row: wall and processor
// time ratios and peak resident memory in MiB (0: none).
struct Want {
    double wall = 0, cpu = 0, peak_mib = 0;
};

struct Row {
    const char *label;
    std::vector<const char *> argv;
    std::vector<const char *> env = {};  // added to the world's
    Want want = {};
    std::vector<const char *> needs = {};  // what else must be there
};

// A note below the rows, printed where when (if given) names what is there
// and unless (if given) names what is not.
struct Note {
    const char *text;
    const char *when = nullptr;
    const char *unless = nullptr;
};

// One group of the benchmark as the table writes it: what it builds and which
// commands it measures there.
struct GroupRecipe {
    const char *title;
    int rounds;  // at 100 percent
    Maker world;
    int n;  // the world's size
    std::vector<Row> rows;
    const char *peers = nullptr;  // the program that the waiting peers start
    std::vector<Note> notes = {};
    Judge judge = nullptr;
};

const std::string path6 = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool write_file(const std::string& name, const std::string& text)
{
    std::ofstream out(name);
    out << text;
    return bool(out);
}

// Makes DIR and COUNT empty files in it.
bool make_files(const std::string& dir, int count)
{
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    char name[64];
    for (int i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "document-%06d.txt", i);
        int f = openat(fd, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (f < 0) {
            close(fd);
            return false;
        }
        close(f);
    }
    close(fd);
    return true;
}

// DATA/applications with COUNT desktop entries, each declaring a type of
// its own and running a program that is not there.
bool make_entries(const std::string& data, int count)
{
    std::string apps = data + "/applications";
    mkdir(data.c_str(), 0755);
    if (mkdir(apps.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    for (int i = 0; i < count; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/generated-%05d.desktop", i);
        if (!write_file(apps + name, "[Desktop Entry]\nType=Application\nName=Generated " +
                                         std::to_string(i) +
                                         "\nExec=no-such-program %f\nMimeType=application/"
                                         "x-generated-" +
                                         std::to_string(i) + ";\n"))
            return false;
    }
    return true;
}

// Runs a tool that prepares a world; whether it succeeded.
bool run_tool(const std::string& label, const Strings& argv, const Strings& env)
{
    Command c = cmd(label, argv, env);
    c.freeze();
    return ok_status(run_quiet(c, c.cargv));
}

// The worlds.

World plain(const Bench& b, int /*n*/)
{
    World w;
    w.env = base_env(path6, b);
    return w;
}

// A PATH of n directories: the 6 usual ones, or n - 1 empty ones before
// /usr/bin.
World along_path(const Bench& b, int n)
{
    if (n == 6)
        return plain(b, n);
    std::string many = b.workdir + "/path", path;
    mkdir(many.c_str(), 0755);
    for (int i = 0; i < n - 1; ++i) {
        std::string d = many + "/d" + std::to_string(i);
        mkdir(d.c_str(), 0755);
        path += d + ":";
    }
    World w;
    w.env = base_env(path + "/usr/bin", b);
    return w;
}

// true in a folder of its own beside n other entries, that folder first
// in a PATH of 2.
World program_folder(const Bench& b, int n)
{
    World w;
    std::string dir = b.workdir + "/prog" + std::to_string(n);
    w.ok = make_files(dir, n) && symlink(which("true").c_str(), (dir + "/true").c_str()) == 0;
    w.env = base_env(dir + ":/usr/bin", b);
    return w;
}

// A current directory of n files.
World current_folder(const Bench& b, int n)
{
    World w;
    std::string big = b.workdir + "/big";
    fprintf(stderr, "bench: making 100,000 files in %s\n", big.c_str());
    w.ok = make_files(big, n);
    w.env = base_env(path6, b);
    w.cwd = big;
    w.names["big"] = big;
    return w;
}

// A document of a private type with a mimeapps.list default naming a
// desktop entry that opens it in /bin/true, in a private data and
// configuration folder. Made once: the groups of desktop entries use it too.
World document(const Bench& b, int /*n*/)
{
    static World made;
    static bool done;
    if (done)
        return made;
    done = true;
    World& w = made;
    std::string data = b.workdir + "/data", config = b.workdir + "/config",
                doc = b.workdir + "/report.lanvobench";
    std::string mimedir = data + "/mime";
    Strings env6 = base_env(path6, b);
    for (const std::string& d :
         {data, config, data + "/applications", mimedir, mimedir + "/packages"})
        mkdir(d.c_str(), 0755);
    w.ok &= write_file(mimedir + "/packages/lanvo-bench.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info "
                       "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"application/x-lanvo-bench\">\n"
                       "    <comment>lanvo benchmark document</comment>\n"
                       "    <glob pattern=\"*.lanvobench\"/>\n"
                       "  </mime-type>\n"
                       "</mime-info>\n");
    w.ok &= write_file(data + "/applications/lanvo-bench.desktop",
                       "[Desktop Entry]\nType=Application\nName=Bench\nExec=/bin/true %f\n"
                       "MimeType=application/x-lanvo-bench;\nNoDisplay=true\n");
    w.ok &= write_file(config + "/mimeapps.list",
                       "[Default Applications]\napplication/x-lanvo-bench=lanvo-bench.desktop\n");
    w.ok &= write_file(doc, "a document\n");
    std::string umd = which("update-mime-database");
    std::string note = "MIME database: the system's and a private one";
    if (!umd.empty()) {
        w.ok &= run_tool("update-mime-database", {umd, mimedir}, env6);
        note += " (update-mime-database: globs2 and mime.cache)";
    } else {
        w.ok &= write_file(mimedir + "/globs2", "50:application/x-lanvo-bench:*.lanvobench\n");
        note += " (globs2 only: update-mime-database is not installed)";
    }
    w.env = env6;
    w.env.erase(std::remove_if(w.env.begin(), w.env.end(),
                               [](const std::string& e) { return e.rfind("HOME=", 0) == 0; }),
                w.env.end());
    w.env.push_back("HOME=" + b.workdir);
    w.env.push_back("XDG_DATA_HOME=" + data);
    w.env.push_back("XDG_CONFIG_HOME=" + config);
    w.names = {{"doc", doc}, {"data", data}, {"config", config}, {"mime_note", note}};
    return w;
}

// The document among n desktop entries, each of a type of its own, in the
// user's applications folder ("home"; "cached" the same with a fresh
// mimeinfo.cache, where update-desktop-database is there to make it); the
// document's own entry is in the private data folder after it. "none" is
// a configuration folder without a default.
World desktop_entries(const Bench& b, int n)
{
    World doc = document(b, 0);
    World w;
    w.ok = doc.ok;
    if (!w.ok)
        return w;
    Strings env6 = base_env(path6, b);
    std::string udd = which("update-desktop-database"), none = b.workdir + "/no-config";
    mkdir(none.c_str(), 0755);
    std::string home = b.workdir + "/entries-" + std::to_string(n);
    std::string cached = home + "-cached";
    if (!make_entries(home, n)) {
        w.ok = false;
        return w;
    }
    bool have_cache = !udd.empty() && make_entries(cached, n);
    if (have_cache)
        have_cache = run_tool("update-desktop-database", {udd, cached + "/applications"}, env6);
    w.env = env6;
    w.names = doc.names;
    w.names["home"] = home;
    w.names["none"] = none;
    if (have_cache)
        w.names["cached"] = cached;
    return w;
}

// n arguments: 10,000 of 15 bytes, or 100,000 of 7 (the most that fit
// beside their pointers in the quarter of the stack limit that the host
// gives the argument strings).
World arguments(const Bench& b, int n)
{
    World w = plain(b, n);
    for (int i = 0; i < n; ++i) {
        char a[32];
        snprintf(a, sizeof a, n > 10000 ? "%06d" : "argument-%05d", i);
        w.args.push_back(a);
    }
    return w;
}

// The judges, on the measured group.

void judge_against_timeout(Group& g, const Bench& /*b*/)
{
    const Command *l = find(g, "lanvo");
    const Command *t = find(g, "timeout");
    if (l && t)
        g.targets.push_back({"lanvo no slower than timeout 10 /bin/true",
                             [l, t] { return med_us(*l) <= med_us(*t); },
                             [l, t] { return med_cpu(*l) <= med_cpu(*t); }});
}

void judge_directory_reads(Group& g, const Bench& b)
{
    const Command *l = find(g, "lanvo");
    const Command *ls = find(g, "ls -f");
    if (!l || !ls)
        return;
    if (b.have_strace) {
        const std::string& big = g.names["big"];
        Dents dl = directory_reads(*l, big, b), dls = directory_reads(*ls, big, b);
        double passes = dls.bytes > 0 ? (double)dl.bytes / dls.bytes : -1;
        char buf[200];
        snprintf(buf, sizeof buf,
                 "getdents64 of the directory: lanvo %ld calls, %lld bytes = %.2f reads of it; "
                 "ls -f %ld "
                 "calls, %lld bytes",
                 dl.calls, dl.bytes, passes, dls.calls, dls.bytes);
        g.notes.push_back(buf);
        g.targets.push_back(
            {"lanvo reads the directory once at most", [passes] { return passes <= 1.0; }});
    } else {
        g.notes.push_back("getdents64 reads not counted: strace is not installed");
    }
    g.targets.push_back({"lanvo time <= 1.2 x ls -f of the directory",
                         [l, ls] { return med_us(*l) <= 1.2 * med_us(*ls); },
                         [l, ls] { return med_cpu(*l) <= 1.2 * med_cpu(*ls); }});
}

void judge_against_openers(Group& g, const Bench& /*b*/)
{
    const Command *l = find(g, "lanvo");
    const Command *gio = find(g, "gio");
    if (!l)
        return;
    char buf[160];
    if (gio) {
        snprintf(buf, sizeof buf, "gio open / lanvo: %.1f times", med_us(*gio) / med_us(*l));
        g.notes.push_back(buf);
        g.targets.push_back({"lanvo >= 5 times faster than gio open",
                             [l, gio] { return med_us(*gio) >= 5 * med_us(*l); },
                             [l, gio] { return med_cpu(*gio) >= 5 * med_cpu(*l); }});
    }
    // The target is judged on the first xdg-open row: without a desktop
    // where mimetype(1) is there to run it.
    bool judged = false;
    for (const auto& c : g.cmds) {
        if (c.label.rfind("xdg-open", 0) != 0)
            continue;
        const Command *xdg = &c;
        snprintf(buf, sizeof buf, "%s / lanvo: %.1f times", c.label.c_str(),
                 med_us(c) / med_us(*l));
        g.notes.push_back(buf);
        if (!judged)
            g.targets.push_back({"lanvo >= 50 times faster than " + c.label,
                                 [l, xdg] { return med_us(*xdg) >= 50 * med_us(*l); },
                                 [l, xdg] { return med_cpu(*xdg) >= 50 * med_cpu(*l); }});
        judged = true;
    }
}

// The rows that recur: the minimal program and lanvo starting true, found
// along PATH.
const Row minimal_p_true = {"minimal: posix_spawnp true", {"@spawn_wait", "-p", "true"}};
Row lanvo_true(Want want)
{
    return {"lanvo /wait true", {"@lanvo", "/wait", "true"}, {}, want};
}

// The rows of a group of many arguments, lanvo's peak resident memory
// bounded by peak_mib.
std::vector<Row> argument_rows(double peak_mib)
{
    return {{"minimal: posix_spawn /bin/true ARGS", {"@spawn_wait", "/bin/true", "@args"}},
            {"lanvo /wait /unix /bin/true ARGS",
             {"@lanvo", "/wait", "/unix", "/bin/true", "@args"},
             {},
             {0, 0, peak_mib}}};
}

// A row of the desktop entries' groups, with the user's data and
// configuration folders that data_home and config_home set.
const std::vector<const char *> minimal_doc = {"@spawn_wait", "/bin/true", "@doc"};
const std::vector<const char *> lanvo_doc = {"@lanvo", "/wait", "/unix", "@doc"};
Row entries_row(const char *label, const std::vector<const char *>& argv, const char *data_home,
                const char *config_home)
{
    return {label, argv, {data_home, "XDG_DATA_DIRS=@data", config_home, "XDG_CONFIG_DIRS=@none"}};
}

std::vector<GroupRecipe> table()
{
    const std::vector<Note> entries_notes = {
        {"no mimeinfo.cache row: update-desktop-database (desktop-file-utils) is not installed",
         nullptr, "@cached"},
        {"the private MIME database only; no system data or configuration"},
    };
    const std::vector<Row> entries_rows = {
        entries_row("minimal: posix_spawn /bin/true DOC", minimal_doc, "XDG_DATA_HOME=@home",
                    "XDG_CONFIG_HOME=@config"),
        entries_row("lanvo DOC, a default", lanvo_doc, "XDG_DATA_HOME=@home",
                    "XDG_CONFIG_HOME=@config"),
        entries_row("lanvo DOC, no default", lanvo_doc, "XDG_DATA_HOME=@home",
                    "XDG_CONFIG_HOME=@none"),
        entries_row("lanvo DOC, no default, mimeinfo.cache", lanvo_doc, "XDG_DATA_HOME=@cached",
                    "XDG_CONFIG_HOME=@none"),
    };
    return {
        // A program given by its full name.
        {"/wait /unix /bin/true",
         400,
         plain,
         0,
         {{"minimal: posix_spawn /bin/true", {"@spawn_wait", "/bin/true"}},
          {"lanvo /wait /unix /bin/true",
           {"@lanvo", "/wait", "/unix", "/bin/true"},
           {},
           {1.10, 1.15, 2}}},
         "/bin/true",
         {},
         judge_against_timeout},

        // A name found along PATH: 6 directories, 200 and 1,000, the empty
        // ones before /usr/bin.
        {"/wait true, PATH of 6 directories (true in the 4th, /usr/bin)",
         400,
         along_path,
         6,
         {minimal_p_true, lanvo_true({1.30, 1.35})},
         "true"},
        {"/wait true, PATH of 200 directories (true in the last, /usr/bin)",
         300,
         along_path,
         200,
         {minimal_p_true, lanvo_true({1.50, 1.50})},
         "true"},
        {"/wait true, PATH of 1,000 directories (true in the last, /usr/bin)",
         100,
         along_path,
         1000,
         {minimal_p_true, lanvo_true({2.0, 2.0})}},

        // The program's own folder holds 10,000 or 100,000 other entries.
        {"/wait true, found in a folder of 10001 entries (PATH of 2)",
         100,
         program_folder,
         10000,
         {minimal_p_true, lanvo_true({1.3, 1.3, 4})}},
        {"/wait true, found in a folder of 100001 entries (PATH of 2)",
         40,
         program_folder,
         100000,
         {minimal_p_true, lanvo_true({1.3, 1.3, 4})}},

        // A name searched from a current directory of 100,000 files.
        {"/wait true in a current directory of 100,000 files (PATH of 6)",
         40,
         current_folder,
         100000,
         {minimal_p_true,
          lanvo_true({1.3, 1.3, 4}),
          {"ls -f (of that directory)", {"which:ls", "-f"}}},
         nullptr,
         {},
         judge_directory_reads},

        // A document of a private type, opened in an application that does
        // nothing (/bin/true) by lanvo, gio open and xdg-open.
        {"a document opened in /bin/true",
         60,
         document,
         0,
         {{"minimal: posix_spawn /bin/true DOC", minimal_doc},
          {"lanvo /wait /unix DOC", lanvo_doc},
          {"gio open DOC (does not wait)", {"which:gio", "open", "@doc"}},
          // Without a desktop xdg-open asks xdg-mime, which asks
          // mimetype(1) for the type (file(1), its fallback, does not know
          // the private type) and looks for the default application itself;
          // it opens nothing without a display. On a GNOME desktop it runs
          // gio open.
          {"xdg-open DOC (no desktop: xdg-mime)",
           {"which:xdg-open", "@doc"},
           {"DISPLAY=:9999"},
           {},
           {"which:mimetype"}},
          {"xdg-open DOC (GNOME: runs gio open)",
           {"which:xdg-open", "@doc"},
           {"XDG_CURRENT_DESKTOP=GNOME"}}},
         nullptr,
         {{"@mime_note,"},
          {"a mimeapps.list default and a desktop entry with Exec=/bin/true %f; no session bus,"},
          {"no desktop and no display but where a row says so (DISPLAY=:9999 names no server)"},
          {"xdg-open without a desktop not run: mimetype (libfile-mimeinfo-perl) is not installed",
           "which:xdg-open", "which:mimetype"}},
         judge_against_openers},

        // Memory with many arguments.
        {"/wait /unix /bin/true with 10,000 arguments", 100, arguments, 10000, argument_rows(4)},
        {"/wait /unix /bin/true with 100,000 arguments", 20, arguments, 100000, argument_rows(8)},

        // A document among 1,000 and 10,000 desktop entries: the
        // application is found by a mimeapps.list default, by reading every
        // entry, and by a fresh mimeinfo.cache of the folder.
        {"a document among 1,000 desktop entries", 40, desktop_entries, 1000, entries_rows, nullptr,
         entries_notes},
        {"a document among 10,000 desktop entries", 20, desktop_entries, 10000, entries_rows,
         nullptr, entries_notes},
    };
}

bool is_name_char(char c)
{
    return islower((unsigned char)c) || isdigit((unsigned char)c) || c == '_';
}

// "which:NAME" found along the runner's PATH, or the text with each "@name"
// replaced by what the world made under it; empty where either is missing.
std::string resolve(const std::string& text, const World& w)
{
    if (text.rfind("which:", 0) == 0)
        return which(text.substr(6));
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '@') {
            out += text[i++];
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && is_name_char(text[end]))
            end++;
        auto it = w.names.find(text.substr(i + 1, end - i - 1));
        if (it == w.names.end() || it->second.empty())
            return "";
        out += it->second;
        i = end;
    }
    return out;
}

// The row's command in its world; false where the row is left out.
bool make_row(const Row& r, const World& w, Command& c)
{
    Strings argv, env = w.env;
    for (const char *a : r.argv) {
        if (strcmp(a, "@args") == 0) {
            argv.insert(argv.end(), w.args.begin(), w.args.end());
            continue;
        }
        std::string v = resolve(a, w);
        if (v.empty())
            return false;
        argv.push_back(v);
    }
    for (const char *e : r.env) {
        std::string v = resolve(e, w);
        if (v.empty())
            return false;
        env.push_back(v);
    }
    for (const char *n : r.needs)
        if (resolve(n, w).empty())
            return false;
    c = cmd(r.label, std::move(argv), env, w.cwd);
    c.want_wall = r.want.wall;
    c.want_cpu = r.want.cpu;
    c.want_peak_mib = r.want.peak_mib;
    return true;
}

bool note_applies(const Note& n, const World& w)
{
    return (!n.when || !resolve(n.when, w).empty()) && (!n.unless || resolve(n.unless, w).empty());
}

// The peers that start a program and wait for it, as rows.
void add_peers(std::vector<Command>& cmds, const std::string& prog, const World& w)
{
    std::string env_ = which("env"), nice = which("nice"), setsid = which("setsid"),
                timeout = which("timeout");
    if (!env_.empty())
        cmds.push_back(cmd("env " + prog, {env_, prog}, w.env, w.cwd));
    if (!nice.empty())
        cmds.push_back(cmd("nice -n 0 " + prog, {nice, "-n", "0", prog}, w.env, w.cwd));
    if (!setsid.empty())
        cmds.push_back(cmd("setsid -w " + prog, {setsid, "-w", prog}, w.env, w.cwd));
    if (!timeout.empty())
        cmds.push_back(cmd("timeout 10 " + prog, {timeout, "10", prog}, w.env, w.cwd));
}

Group make_group(const GroupRecipe& s, const World& w, const Bench& b)
{
    Group g{s.title, std::max(5, s.rounds * b.percent / 100), {}, {}, {}, w.names, s.judge};
    for (const Row& r : s.rows) {
        Command c;
        if (make_row(r, w, c))
            g.cmds.push_back(std::move(c));
    }
    if (s.peers)
        add_peers(g.cmds, s.peers, w);
    for (const Note& n : s.notes)
        if (note_applies(n, w))
            g.notes.push_back(resolve(n.text, w));
    return g;
}

}  // namespace

Command cmd(const std::string& label, Strings argv, const Strings& env, const std::string& cwd)
{
    Command c;
    c.label = label;
    c.argv = std::move(argv);
    c.env = env;
    c.cwd = cwd;
    return c;
}

// The caller's environment without what would change what lanvo or the
// peers do (tracing, the search, the desktop), with PATH set.
Strings base_env(const std::string& path, const Bench& b)
{
    static const char *const drop[] = {"VELKDEBUG=",
                                       "PATH=",
                                       "PATHEXT=",
                                       "XDG_",
                                       "DBUS_SESSION_BUS_ADDRESS=",
                                       "DISPLAY=",
                                       "WAYLAND_DISPLAY=",
                                       "DESKTOP_SESSION=",
                                       "KDE_",
                                       "GNOME_DESKTOP_SESSION_ID=",
                                       "MATE_DESKTOP_SESSION_ID=",
                                       "BROWSER="};
    Strings env;
    for (char **e = environ; *e; ++e) {
        bool keep = true;
        for (const char *d : drop)
            if (strncmp(*e, d, strlen(d)) == 0)
                keep = false;
        if (keep)
            env.push_back(*e);
    }
    env.push_back("PATH=" + path);
    // lanvo keeps its folder listings here between runs.
    env.push_back("XDG_CACHE_HOME=" + b.workdir + "/cache");
    return env;
}

std::vector<Group> make_groups(const Bench& b)
{
    std::vector<Group> groups;
    for (const GroupRecipe& s : table()) {
        World w = s.world(b, s.n);
        if (!w.ok)
            continue;
        w.names["lanvo"] = b.lanvo;
        w.names["spawn_wait"] = b.spawn_wait;
        groups.push_back(make_group(s, w, b));
    }
    return groups;
}

const Command *find(const Group& g, const std::string& prefix)
{
    for (const auto& c : g.cmds)
        if (c.label.rfind(prefix, 0) == 0)
            return &c;
    return nullptr;
}

}  // namespace bench
