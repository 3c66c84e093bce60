// Click to call: the number goes to the server's call URL, which rings the
// caller's phone first and then dials the number. The signed-in user's form
// posts with the session's token and shows the outcome in the page; the
// free page leaves the request to the browser, which asks for the
// extension's address and web password when the server wants them. A
// "dest" parameter of the page's own address fills in the number.
(function () {
  "use strict";

  // A stray "%" in a hand-typed address is no reason to leave the page
  // without its number and its form: such a part reads as it stands.
  function decoded(text) {
    try {
      return decodeURIComponent(text);
    } catch (error) {
      return text;
    }
  }

  function parameter(name) {
    var query = window.location.search.substring(1).split("&");
    for (var i = 0; i < query.length; i++) {
      var pair = query[i].split("=");
      if (decoded(pair[0]) === name && pair.length > 1)
        return decoded(pair[1].replace(/\+/g, " "));
    }
    return "";
  }

  function show(state, key) {
    if (!state) return;
    state.textContent = state.getAttribute("data-" + key) || "";
    state.hidden = false;
  }

  function call_in_page(form) {
    var state = document.getElementById("call_state");
    var body = Array.prototype.filter.call(form.elements, function (field) {
      return field.name;
    }).map(function (field) {
      return encodeURIComponent(field.name) + "=" + encodeURIComponent(field.value.trim());
    }).join("&");
    var request = new XMLHttpRequest();
    request.open("POST", form.getAttribute("action"));
    request.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    request.onload = function () {
      show(state, request.status === 200 ? "started" : request.status === 401 ? "refused" : "failed");
    };
    request.onerror = function () { show(state, "failed"); };
    request.send(body);
  }

  // ---- The browser phone ----

  function phone_element(id) { return document.getElementById(id); }

  function phone_state(key) {
    var state = phone_element("phone_state");
    if (!state) return;
    state.textContent = state.getAttribute("data-" + key) || key;
    state.setAttribute("data-now", key);
  }

  function make_phone(box) {
    var public_page = box.hasAttribute("data-public");
    var phone = {
      socket: null, pc: null, stream: null, caller: false, peak_hz: 0,
      stats: { inbound: 0, outbound: 0, srtp: false }, state: "idle", analyser_timer: null,
      // The last steps of the phone, for a look at what went wrong.
      trace: []
    };
    window.vantrel_phone = phone;

    function note(text) {
      phone.trace.push(String(text).substring(0, 300));
      if (phone.trace.length > 40) phone.trace.shift();
    }

    function send(command) {
      note("sent " + command.action);
      if (phone.socket && phone.socket.readyState === 1) phone.socket.send(JSON.stringify(command));
    }

    function trunk_members(command) {
      command.domain = parameter("domain");
      command.trunk = parameter("trunk");
      command.line = parameter("line");
      return command;
    }

    function set_state(key) {
      phone.state = key;
      phone_state(key);
      var buttons = { call: key === "idle", hangup: key !== "idle" && key !== "ringing",
                      answer: key === "ringing", reject: key === "ringing" };
      Object.keys(buttons).forEach(function (name) {
        var button = phone_element("phone_" + name);
        if (button) button.disabled = !buttons[name];
      });
    }

    // The loudest frequency of what the far end sends, in Hz.
    function listen(stream) {
      var Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return;
      var context = new Context();
      var source = context.createMediaStreamSource(stream);
      var analyser = context.createAnalyser();
      analyser.fftSize = 8192;
      source.connect(analyser);
      var bins = new Float32Array(analyser.frequencyBinCount);
      if (phone.analyser_timer) clearInterval(phone.analyser_timer);
      phone.analyser_timer = setInterval(function () {
        if (context.state === "suspended") context.resume();
        analyser.getFloatFrequencyData(bins);
        var best = 0;
        for (var i = 1; i < bins.length; i++) if (bins[i] > bins[best]) best = i;
        if (bins[best] > -90) {
          phone.peak_hz = Math.round(best * context.sampleRate / analyser.fftSize);
          var shown = phone_element("phone_peak");
          if (shown) shown.textContent = String(phone.peak_hz);
        }
      }, 250);
    }

    function read_stats() {
      if (!phone.pc) return;
      phone.pc.getStats().then(function (report) {
        var inbound = 0, outbound = 0, srtp = false;
        report.forEach(function (entry) {
          if (entry.type === "inbound-rtp" && entry.kind === "audio") inbound += entry.packetsReceived || 0;
          if (entry.type === "outbound-rtp" && entry.kind === "audio") outbound += entry.packetsSent || 0;
          if (entry.type === "transport" && entry.srtpCipher) srtp = true;
        });
        phone.stats = { inbound: inbound, outbound: outbound, srtp: srtp };
        var shown = phone_element("phone_stats");
        if (shown) shown.textContent = "SRTP " + (srtp ? "on" : "off") + ", in " + inbound + ", out " + outbound;
      });
    }

    function new_connection() {
      var pc = new RTCPeerConnection({ bundlePolicy: "max-bundle", rtcpMuxPolicy: "require" });
      pc.ontrack = function (event) {
        var audio = phone_element("phone_audio");
        var stream = event.streams && event.streams[0] ? event.streams[0] : new MediaStream([event.track]);
        if (audio) audio.srcObject = stream;
        listen(stream);
      };
      pc.oniceconnectionstatechange = function () { note("ice " + pc.iceConnectionState); };
      pc.onconnectionstatechange = function () { note("connection " + pc.connectionState); };
      phone.pc = pc;
      phone.early_candidates = [];
      if (!phone.stats_timer) phone.stats_timer = setInterval(read_stats, 1000);
      return navigator.mediaDevices.getUserMedia({ audio: true, video: false }).then(function (stream) {
        phone.stream = stream;
        stream.getTracks().forEach(function (track) { pc.addTrack(track, stream); });
        return pc;
      });
    }

    // Candidates sent after the session description are not used by the
    // server, so the description waits until gathering is complete.
    function gathered(pc) {
      return new Promise(function (resolve) {
        if (pc.iceGatheringState === "complete") return resolve();
        var done = false;
        function finish() { if (!done) { done = true; resolve(); } }
        pc.addEventListener("icegatheringstatechange", function () {
          if (pc.iceGatheringState === "complete") finish();
        });
        setTimeout(finish, 3000);
      });
    }

    // The server's description names its one audio section "audio": an
    // answer must name it by the mid of our offer, so the section is
    // written here as one bundled section with that mid (or "audio" for an
    // offer of the server's), secured by DTLS-SRTP as its fingerprint says.
    function fit_description(sdp, mid) {
      var lines = String(sdp).split(/\r\n|\n/).filter(function (line) {
        return line !== "" && line.indexOf("a=group:") !== 0 && line.indexOf("a=mid:") !== 0;
      });
      var out = [];
      lines.forEach(function (line) {
        if (line.indexOf("m=audio ") === 0) {
          var words = line.split(" ");
          words[2] = "UDP/TLS/RTP/SAVPF";
          out.push(words.join(" "));
          out.push("a=mid:" + mid);
          return;
        }
        out.push(line);
        if (line.indexOf("t=") === 0) out.push("a=group:BUNDLE " + mid);
      });
      return out.join("\r\n") + "\r\n";
    }

    function offered_mid(pc) {
      var found = /\r?\na=mid:([^\r\n]+)/.exec(pc.localDescription ? pc.localDescription.sdp : "");
      return found ? found[1] : "0";
    }

    // The mid a candidate of the server belongs to: that of the description
    // the server's side holds. When the page answers, the server's offer is
    // set before the page has a description of its own.
    function server_mid(pc) {
      var found = /\r?\na=mid:([^\r\n]+)/.exec(pc.remoteDescription ? pc.remoteDescription.sdp : "");
      return found ? found[1] : offered_mid(pc);
    }

    function description(pc) {
      return { type: pc.localDescription.type, sdp: pc.localDescription.sdp };
    }

    function hold_media(direction) {
      phone.direction = direction;
      var sending = direction === "sendrecv" || direction === "sendonly";
      if (phone.stream) phone.stream.getAudioTracks().forEach(function (track) { track.enabled = sending; });
    }

    function end_media() {
      if (phone.pc) phone.pc.close();
      phone.pc = null;
      if (phone.stream) phone.stream.getTracks().forEach(function (track) { track.stop(); });
      phone.stream = null;
      if (phone.analyser_timer) clearInterval(phone.analyser_timer);
      phone.analyser_timer = null;
      phone.direction = "";
      set_state("idle");
    }

    // The other party of the call: who calls the page, or whom the page
    // calls, with the label that says which.
    function show_party(direction, from_or_to) {
      var label = phone_element("phone_party");
      if (label) label.textContent = label.getAttribute("data-" + direction) || label.textContent;
      var party = phone_element("phone_caller");
      if (party) party.textContent = caller_text(from_or_to);
    }

    function place_call() {
      var number = phone_element("phone_number");
      var to = number ? number.value.trim() : "";
      if (!public_page && to === "") return;
      show_party("to", to);
      phone.caller = true;
      phone.answered = false;
      phone.invited = false;
      set_state("calling");
      new_connection().then(function (pc) {
        return pc.createOffer().then(function (offer) {
          return pc.setLocalDescription(offer);
        }).then(function () {
          return gathered(pc);
        }).then(function () {
          // Hung up while the candidates were gathered: nothing was sent,
          // so there is nothing to withdraw either.
          if (phone.pc !== pc) return;
          phone.invited = true;
          if (public_page) {
            var name = phone_element("phone_name");
            send(trunk_members({ action: "web-sdp-packet", from: name ? name.value.trim() : "", to: "",
                                 sdp: description(pc) }));
          } else {
            send({ action: "sdp-packet", to: to, sdp: description(pc) });
          }
        });
      }).catch(function (error) { note("call failed: " + error); end_media(); phone_state("failed"); });
    }

    function answer_call() {
      if (!phone.offer) return;
      var offer = phone.offer;
      phone.offer = null;
      phone.caller = false;
      new_connection().then(function (pc) {
        return pc.setRemoteDescription({ type: "offer", sdp: fit_description(offer.sdp, "audio") }).then(function () {
          (offer.candidates || []).forEach(function (candidate) { add_candidate(candidate); });
          return pc.createAnswer();
        }).then(function (answer) {
          return pc.setLocalDescription(answer);
        }).then(function () {
          return gathered(pc);
        }).then(function () {
          send({ action: "sdp-200ok", sdp: description(pc) });
          set_state("connected");
        });
      }).catch(function (error) { note("answer failed: " + error); send({ action: "sip-busy" }); end_media(); });
    }

    function hang_up() {
      if (phone.state === "calling" && phone.caller) {
        // Not answered yet: the call is withdrawn (a CANCEL), once its
        // INVITE has gone out at all.
        if (phone.invited) send({ action: "clear-call", connected: "false" });
      } else if (public_page) send(trunk_members({ action: "web-endcall" }));
      else send({ action: "sip-bye", caller: phone.caller ? "true" : "false" });
      end_media();
    }

    function add_candidate(text) {
      if (!phone.pc || !phone.pc.remoteDescription) {
        if (phone.offer) (phone.offer.candidates = phone.offer.candidates || []).push(text);
        // The server's candidate follows its answer at once, often before
        // the answer is set: kept for then, or the call has no media path.
        else if (phone.pc) phone.early_candidates.push(text);
        return;
      }
      var line = String(text).replace(/^a=/, "").trim();
      phone.pc.addIceCandidate({ candidate: line, sdpMLineIndex: 0, sdpMid: server_mid(phone.pc) }).catch(function (error) {
        note("candidate refused: " + error);
      });
    }

    // Who calls, from the From header the server passes on: the display
    // name and the number, without the URI's parameters and tag.
    function caller_text(from) {
      var text = String(from || "");
      var name = /^\s*"([^"]*)"/.exec(text);
      var user = /sips?:([^@>;]+)/.exec(text);
      if (name && user) return name[1] + " (" + user[1] + ")";
      return name ? name[1] : user ? user[1] : text;
    }

    function received(message) {
      var data;
      note("received " + String(message.data).substring(0, 120));
      try { data = JSON.parse(message.data); } catch (error) { return; }
      if (data.invitesdp !== undefined) {
        if (phone.state !== "idle") { send({ action: "sip-busy" }); return; }
        phone.offer = { sdp: data.invitesdp, from: data.from };
        show_party("from", data.from);
        set_state("ringing");
        send({ action: "sip-ringing" });
      } else if (data.sdp !== undefined) {
        // Early media (183) and the answer (200) carry the same description:
        // the first one is taken.
        if (phone.pc && !phone.answered && phone.pc.signalingState === "have-local-offer") {
          // Taken at once: the second may arrive before the first is set.
          phone.answered = true;
          // The answer names whom the call reached (the number typed may
          // have been an alias or a group).
          if (data.to) show_party("to", data.to);
          var answer = fit_description(data.sdp, offered_mid(phone.pc));
          phone.pc.setRemoteDescription({ type: "answer", sdp: answer }).then(function () {
            var early = phone.early_candidates;
            phone.early_candidates = [];
            early.forEach(function (candidate) { add_candidate(candidate); });
            set_state("connected");
          }).catch(function (error) { note("answer refused: " + error); hang_up(); });
        }
      } else if (data.candidate !== undefined) {
        add_candidate(data.candidate);
      } else if (data.bye !== undefined && data.status !== undefined) {
        // The call failed (busy, unavailable, refused): it never was
        // established, no BYE came, and there is nothing to confirm.
        note("call failed " + data.status);
        phone.offer = null;
        end_media();
        phone_state("unreached");
      } else if (data.bye !== undefined) {
        // The far end waits for the answer to its BYE, and the server keeps
        // the call until it comes: unanswered, a public page could not call
        // again.
        send({ action: "bye-response" });
        end_media();
      } else if (data.direction !== undefined) {
        // The far end put the call on hold or took it back; the server has
        // answered in the page's name. The microphone goes silent while
        // the page may not send.
        hold_media(data.direction);
      } else if (data.cancel !== undefined) {
        send({ action: "cancel-response" });
        phone.offer = null;
        end_media();
      } else if (data.cancelresponse !== undefined) {
        end_media();
      }
    }

    function open_socket() {
      var scheme = window.location.protocol === "https:" ? "wss://" : "ws://";
      var socket = new WebSocket(scheme + window.location.host + "/websocket");
      phone.socket = socket;
      socket.onopen = function () {
        set_state("idle");
        if (!public_page) send({ action: "sip-register" });
        send({ action: "avoid-disconnect" });
      };
      socket.onmessage = received;
      socket.onclose = function () { end_media(); phone_state("offline"); };
    }

    var bindings = { call: place_call, hangup: hang_up, answer: answer_call,
                     reject: function () { send({ action: "sip-busy" }); phone.offer = null; set_state("idle"); } };
    Object.keys(bindings).forEach(function (name) {
      var button = phone_element("phone_" + name);
      if (button) button.addEventListener("click", bindings[name]);
    });
    Array.prototype.forEach.call(box.querySelectorAll("[data-key]"), function (key) {
      key.addEventListener("click", function () {
        if (phone.state !== "connected") return;
        var dtmf = key.getAttribute("data-key");
        if (public_page) send(trunk_members({ action: "web-info", dtmf: dtmf }));
        else send({ action: "sip-info", dtmf: dtmf });
      });
    });
    window.addEventListener("beforeunload", function () {
      if (!public_page) send({ action: "remove-registration" });
    });
    set_state("idle");
    phone_state("offline");
    open_socket();
    return phone;
  }

  function start() {
    var box = document.getElementById("phone");
    // The public call page needs its trunk's line code in the address.
    if (box && (!box.hasAttribute("data-public") || (parameter("trunk") !== "" && parameter("line") !== ""))) {
      box.hidden = false;
      make_phone(box);
    }
    var form = document.getElementById("call_form");
    if (!form) return;
    var dest = parameter("dest");
    if (dest !== "") form.elements.dest.value = dest;
    if (!form.hasAttribute("data-in-page")) return;
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      if (form.elements.dest.value.trim() !== "") call_in_page(form);
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
