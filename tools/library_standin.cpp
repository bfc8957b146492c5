// A local stand-in for the library server's XML interface, for tests and trials.
//
//   library_standin [--address A] [--port N] [--hosts LIST] [--xmlport N] [--svrport N]
//                   [--dbport N] [--virtual-id N] [--info MODE] [--register MODE]
//                   [--log FILE] [--files DIR] [--keep-running]
//
// Answers GET /info with a configuration document (Communications/OVhosts = --hosts, default
// the listening address; OVxml = --xmlport, default the listening port; Libraries/LibIDVirtual
// = --virtual-id, default 3; External lists the registered engines) and GET /externalengine
// ?type=T&name=N&port=P with <root ok="1"/>, registering engine N at the caller's address and
// port P (a second registration of the same name replaces the first).
//
// MODE says how a request kind is answered: ok, refuse (registration only: ok="0"), garbage
// (a body that is not XML), empty (status 200 with no body), error (status 500), denied
// (status 200 with a well-formed error document, <root error=".."/>) or silent (the
// connection is accepted and never answered).
//
// Control paths (never recorded):
//   /control/requests        every request received so far, one target a line, as sent
//   /control/engines         the registered engines, "type=T ip=A port=P name=N" a line
//   /control/mode?info=M&register=M   changes the modes
//   /control/search?Q=TEXT   sends GET /search?Q=TEXT to every registered engine and answers
//                            with their bodies, each after a line "== NAME (STATUS)"
//   /control/reset           forgets requests and engines, modes back to ok
// With --log every request target is also appended to FILE, one a line.
//
// Files (with --files DIR): GET /filelist?sft=T&spec=S lists DIR's files and subfolders, each
// file twice: as <File Name= Size= DT= Ver=""/> and as <Files> with child elements Name, Ver,
// Size and DT; each folder as <Folder N=..><Name>..</Name></Folder>. GET /fileget?sft=T|file=N
// ("|" or "&") answers with the bytes of DIR/N. Control paths for them:
//   /control/mode?filelist=M&fileget=M   as above; fileget also takes "truncate" (the answer
//                            announces more bytes than it sends and the connection closes)
//   /control/extra?name=N&body=B   lists one more file N (any name) served with body B
//
// It prints "listening on ADDRESS:PORT" once it listens (--port 0 picks a free port) and ends
// when its standard input closes, unless --keep-running is given.
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Utility/ocDateTime.h"
#include "Utility/ocTextConv.h"
#include "Utility/ocXMLutils.h"
#include "platform/Env.h"
#include "platform/FileSystem.h"
#include "platform/Http.h"
#include "platform/Text.h"
#include "tools/StandinServe.h"

namespace {

using ov8::platform::HttpAnswer;
using ov8::platform::HttpRequest;
using ov8::platform::HttpResponder;

enum class Mode { Ok, Refuse, Garbage, Empty, Error, Denied, Silent, Truncate };

Mode ParseMode(const std::string& aText) {
  static const std::map<std::string, Mode> kModes{
      {"ok", Mode::Ok},         {"refuse", Mode::Refuse},    {"garbage", Mode::Garbage},
      {"empty", Mode::Empty},   {"error", Mode::Error},      {"denied", Mode::Denied},
      {"silent", Mode::Silent}, {"truncate", Mode::Truncate}};
  auto it = kModes.find(aText);
  if (it == kModes.end()) throw std::runtime_error("unknown mode " + aText);
  return it->second;
}

struct Engine {
  std::string Name;
  std::uint16_t Type = 0;
  std::string IP;
  std::uint16_t Port = 0;
};

struct Settings {
  std::string Hosts;
  std::uint16_t XMLport = 0;
  std::uint16_t SVRport = 16002;
  std::uint16_t DBport = 16000;
  std::uint32_t VirtualID = 3;
  Mode Info = Mode::Ok;
  Mode Register = Mode::Ok;
  std::string LogFile;
  std::string Files;  // the folder served by filelist and fileget
  Mode FileList = Mode::Ok;
  Mode FileGet = Mode::Ok;
};

HttpAnswer Answer(int aStatus, std::string aBody, std::string aType = "text/xml; charset=utf-8") {
  HttpAnswer answer;
  answer.Status = aStatus;
  answer.ContentType = std::move(aType);
  answer.Body = std::move(aBody);
  return answer;
}

std::string Value(const std::vector<std::pair<std::string, std::string>>& aQuery,
                  const std::string& aName) {
  for (const auto& [name, value] : aQuery) {
    if (name == aName) return value;
  }
  return {};
}

class Standin {
 public:
  explicit Standin(Settings aSettings) : zSettings(std::move(aSettings)) {}

  // What the configuration lists when the command line did not say: where it listens.
  void SetListening(const std::string& aAddress, std::uint16_t aPort) {
    std::lock_guard lock(zLock);
    if (zSettings.Hosts.empty()) zSettings.Hosts = aAddress;
    if (zSettings.XMLport == 0) zSettings.XMLport = aPort;
  }

  ~Standin() {
    for (std::thread& search : zSearches) search.join();
  }

  void Handle(const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    const auto query = ov8::platform::ParseQuery(aRequest.Query);
    if (aRequest.Path.rfind("/control/", 0) == 0) {
      Control(aRequest.Path.substr(9), query, std::move(aResponder));
      return;
    }
    Record(aRequest.Target);
    if (aRequest.Path == "/info") {
      Mode mode;
      {
        std::lock_guard lock(zLock);
        mode = zSettings.Info;
      }
      Reply(mode, *aResponder, aResponder, [this] { return InfoDocument(); });
    } else if (aRequest.Path == "/externalengine") {
      Mode mode;
      {
        std::lock_guard lock(zLock);
        mode = zSettings.Register;
      }
      if (mode == Mode::Ok) Register(query, aRequest.PeerAddress);
      Reply(mode, *aResponder, aResponder, [mode] {
        return std::string(mode == Mode::Ok ? "<root ok=\"1\"/>" : "<root ok=\"0\"/>");
      });
    } else if (aRequest.Path == "/filelist" || aRequest.Path == "/fileget") {
      ServeFiles(aRequest, *aResponder, aResponder);
    } else {
      aResponder->Send(Answer(404, "<root error=\"unknown command\"/>"));
    }
  }

 private:
  template <typename Body>
  void Reply(Mode aMode, HttpResponder& aResponder, std::shared_ptr<HttpResponder> aKeep,
             Body aBody) {
    switch (aMode) {
      case Mode::Silent: {
        std::lock_guard lock(zLock);
        zSilent.push_back(std::move(aKeep));
        return;
      }
      case Mode::Garbage:
        aResponder.Send(Answer(200, "this is not XML <<", "text/plain"));
        return;
      case Mode::Empty:
        aResponder.Send(Answer(200, ""));
        return;
      case Mode::Error:
        aResponder.Send(Answer(500, "<root error=\"as told\"/>"));
        return;
      case Mode::Denied:
        aResponder.Send(Answer(200, "<root error=\"not allowed\"/>"));
        return;
      case Mode::Truncate: {
        HttpAnswer answer = Answer(200, aBody(), "application/octet-stream");
        answer.Body.resize(answer.Body.size() / 2);
        answer.Headers.emplace_back("Content-Length", std::to_string(answer.Body.size() * 2 + 1));
        answer.CloseConnection = true;
        aResponder.Send(std::move(answer));
        return;
      }
      case Mode::Refuse:
      case Mode::Ok:
        aResponder.Send(Answer(200, aBody()));
        return;
    }
  }

  void Record(const std::string& aTarget) {
    std::lock_guard lock(zLock);
    zRequests.push_back(aTarget);
    if (!zSettings.LogFile.empty()) {
      std::ofstream log(zSettings.LogFile, std::ios::app);
      log << aTarget << "\n";
    }
  }

  void Register(const std::vector<std::pair<std::string, std::string>>& aQuery,
                const std::string& aPeer) {
    Engine engine;
    engine.Name = Value(aQuery, "name");
    engine.Type =
        static_cast<std::uint16_t>(ov8::ParseDecimal32(Value(aQuery, "type")).value_or(0));
    engine.Port =
        static_cast<std::uint16_t>(ov8::ParseDecimal32(Value(aQuery, "port")).value_or(0));
    engine.IP = aPeer;
    std::lock_guard lock(zLock);
    for (Engine& known : zEngines) {
      if (ov8::SameText(known.Name, engine.Name)) {
        known = engine;
        return;
      }
    }
    zEngines.push_back(std::move(engine));
  }

  std::string InfoDocument() {
    std::lock_guard lock(zLock);
    auto doc = ov8::XMLNewDocument("root");
    const ov8::TXMLNode root = doc->Root();
    ov8::TXMLNode s = ov8::XMLEnsureNode(root, "Communications");
    ov8::XMLSetValue(s, "OVhosts", zSettings.Hosts);
    ov8::XMLSetValue(s, "OVcomms", std::int32_t{zSettings.SVRport});
    ov8::XMLSetValue(s, "OVxml", std::int32_t{zSettings.XMLport});
    ov8::XMLSetValue(s, "OVdb", std::int32_t{zSettings.DBport});
    s = ov8::XMLEnsureNode(root, "Server");
    ov8::XMLSetValue(s, "OpSys", "stand-in");
    ov8::XMLSetValue(s, "CPU", "stand-in");
    ov8::XMLSetValue(s, "SVR", "library_standin");
    ov8::XMLSetValue(s, "DB", "none");
    s = ov8::XMLEnsureNode(root, "System");
    ov8::XMLSetValue(s, "SVRready", true);
    s = ov8::XMLEnsureNode(root, "Libraries");
    ov8::XMLSetValue(s, "LibNameVirtual", "Virtual");
    ov8::XMLSetValue(s, "LibIDVirtual", std::int64_t{zSettings.VirtualID});
    s = ov8::XMLEnsureNode(root, "External");
    for (const Engine& engine : zEngines) {
      ov8::TXMLNode e = s.append_child("Engine");
      ov8::XMLSetValue(e, "Name", engine.Name);
      ov8::XMLSetValue(e, "Type", std::int32_t{engine.Type});
      ov8::XMLSetValue(e, "IP", engine.IP);
      ov8::XMLSetValue(e, "Port", std::int32_t{engine.Port});
    }
    return ov8::XMLDocumentText(*doc);
  }

  void Control(const std::string& aWhat,
               const std::vector<std::pair<std::string, std::string>>& aQuery,
               std::shared_ptr<HttpResponder> aResponder) {
    std::string body;
    std::lock_guard lock(zLock);
    if (aWhat == "requests") {
      for (const std::string& target : zRequests) body += target + "\n";
    } else if (aWhat == "engines") {
      for (const Engine& e : zEngines) {
        body += "type=" + std::to_string(e.Type) + " ip=" + e.IP +
                " port=" + std::to_string(e.Port) + " name=" + e.Name + "\n";
      }
    } else if (aWhat == "mode") {
      for (const auto& [name, value] : aQuery) {
        if (name == "info") zSettings.Info = ParseMode(value);
        if (name == "register") zSettings.Register = ParseMode(value);
        if (name == "filelist") zSettings.FileList = ParseMode(value);
        if (name == "fileget") zSettings.FileGet = ParseMode(value);
      }
      body = "ok\n";
    } else if (aWhat == "reset") {
      zRequests.clear();
      zEngines.clear();
      zSilent.clear();
      zSettings.Info = Mode::Ok;
      zSettings.Register = Mode::Ok;
      zSettings.FileList = Mode::Ok;
      zSettings.FileGet = Mode::Ok;
      zExtraFiles.clear();
      body = "ok\n";
    } else if (aWhat == "extra") {
      zExtraFiles[Value(aQuery, "name")] = Value(aQuery, "body");
      body = "ok\n";
    } else if (aWhat == "search") {
      // Asking the engines blocks, so it runs beside the server's threads.
      zSearches.emplace_back([engines = zEngines, term = Value(aQuery, "Q"), aResponder] {
        aResponder->Send(Answer(200, SearchEngines(engines, term), "text/plain; charset=utf-8"));
      });
      return;
    } else {
      aResponder->Send(Answer(404, "unknown control\n", "text/plain"));
      return;
    }
    aResponder->Send(Answer(200, std::move(body), "text/plain; charset=utf-8"));
  }

  // The file commands, on the folder given by --files and the extra names.
  void ServeFiles(const HttpRequest& aRequest, HttpResponder& aResponder,
                  std::shared_ptr<HttpResponder> aKeep) {
    std::string query = aRequest.Query;
    for (char& c : query) {
      if (c == '|') c = '&';  // the file request keeps its "|"
    }
    const auto values = ov8::platform::ParseQuery(query);
    Mode mode;
    std::optional<std::string> body;
    {
      std::lock_guard lock(zLock);
      const std::string& folder = zSettings.Files;
      const std::string name = Value(values, "file");
      if (aRequest.Path == "/filelist") {
        mode = zSettings.FileList;
        body = FileListing(folder);
      } else if (auto extra = zExtraFiles.find(name); extra != zExtraFiles.end()) {
        mode = zSettings.FileGet;
        body = extra->second;
      } else {
        mode = zSettings.FileGet;
        if (!folder.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
            name != "..") {
          body = ov8::platform::Env::Default().GetFileSystem().ReadFile(folder + "/" + name);
        }
      }
    }
    if (!body) {
      aResponder.Send(Answer(404, "<root error=\"no such file\"/>"));
      return;
    }
    Reply(mode, aResponder, std::move(aKeep), [&body] { return *body; });
  }

  // Called with zLock held.
  std::string FileListing(const std::string& aFolder) {
    auto doc = ov8::XMLNewDocument("root");
    ov8::TXMLNode root = doc->Root();
    root.append_attribute("P") = aFolder.c_str();
    auto addFile = [&root](const std::string& aName, std::int64_t aSize, double aDT) {
      ov8::TXMLNode f = root.append_child("File");
      f.append_attribute("Name") = aName.c_str();
      f.append_attribute("Size") = std::to_string(aSize).c_str();
      f.append_attribute("DT") = ov8::FloatToText(aDT).c_str();
      f.append_attribute("Ver") = "";
      ov8::TXMLNode g = root.append_child("Files");
      ov8::XMLSetValue(g, "Name", aName);
      ov8::XMLSetValue(g, "Ver", "");
      ov8::XMLSetValue(g, "Size", aSize);
      ov8::XMLSetValue(g, "DT", aDT);
    };
    if (!aFolder.empty()) {
      for (const auto& entry :
           ov8::platform::Env::Default().GetFileSystem().ListDirectory(aFolder)) {
        if (entry.Name.empty() || entry.Name.front() == '.') continue;
        if (entry.IsDirectory) {
          ov8::TXMLNode f = root.append_child("Folder");
          f.append_attribute("N") = entry.Name.c_str();
          ov8::XMLSetValue(f, "Name", entry.Name);
        } else {
          addFile(entry.Name, static_cast<std::int64_t>(entry.Size),
                  ov8::UnixMsToDateTime(entry.ModifiedUnixMs));
        }
      }
    }
    for (const auto& [name, body] : zExtraFiles) {
      addFile(name, static_cast<std::int64_t>(body.size()), 0);
    }
    return ov8::XMLDocumentText(*doc);
  }

  static std::string SearchEngines(const std::vector<Engine>& aEngines, const std::string& aTerm) {
    ov8::platform::HttpClientOptions options;
    options.ReuseConnections = false;
    auto client = ov8::platform::Env::Default().GetHttp().NewClient(options);
    std::string body;
    for (const Engine& e : aEngines) {
      const auto response = client->Get("http://" + e.IP + ":" + std::to_string(e.Port) +
                                        "/search?Q=" + ov8::platform::PercentEncode(aTerm));
      body += "== " + e.Name + " (" +
              (response.Ok ? std::to_string(response.Status) : response.Error) + ")\n";
      body += response.Body;
      if (!body.empty() && body.back() != '\n') body += '\n';
    }
    return body;
  }

  std::mutex zLock;
  Settings zSettings;
  std::vector<std::string> zRequests;
  std::vector<Engine> zEngines;
  std::vector<std::shared_ptr<HttpResponder>> zSilent;
  std::vector<std::thread> zSearches;
  std::map<std::string, std::string> zExtraFiles;  // listed name -> body served
};

}  // namespace

int main(int argc, char** argv) {
  ov8::platform::HttpServerOptions options;
  options.Address = "127.0.0.1";
  options.ServerName = "library_standin";
  options.StopGrace = std::chrono::milliseconds(100);  // silent answers never come
  Settings settings;
  bool keepRunning = false;
  const bool read = ov8::tools::ReadOptions(
      argc, argv, keepRunning,
      [&](const std::string& aName, const std::function<std::string()>& aValue) {
        auto port = [&aValue] { return static_cast<std::uint16_t>(std::stoi(aValue())); };
        if (aName == "--address") {
          options.Address = aValue();
        } else if (aName == "--port") {
          options.Port = port();
        } else if (aName == "--hosts") {
          settings.Hosts = aValue();
        } else if (aName == "--xmlport") {
          settings.XMLport = port();
        } else if (aName == "--svrport") {
          settings.SVRport = port();
        } else if (aName == "--dbport") {
          settings.DBport = port();
        } else if (aName == "--virtual-id") {
          settings.VirtualID = static_cast<std::uint32_t>(std::stoul(aValue()));
        } else if (aName == "--info") {
          settings.Info = ParseMode(aValue());
        } else if (aName == "--register") {
          settings.Register = ParseMode(aValue());
        } else if (aName == "--log") {
          settings.LogFile = aValue();
        } else if (aName == "--files") {
          settings.Files = aValue();
        } else {
          return false;
        }
        return true;
      });
  if (!read) return 2;
  try {
    Standin standin(settings);
    auto server = ov8::platform::Env::Default().GetHttp().Listen(
        options,
        [&standin](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
          standin.Handle(aRequest, std::move(aResponder));
        });
    standin.SetListening(options.Address, server->Port());
    ov8::tools::ServeUntilInputCloses(*server, options.Address, keepRunning);
  } catch (const std::exception& e) {
    std::cerr << "library_standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
