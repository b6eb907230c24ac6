import com.tyrn.fs.jni.RpcCallContext;
import com.tyrn.fs.jni.RpcNative;
import com.tyrn.security.TyrnSecurityException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Drives the RPC natives from a real Java machine: the engine serves two programs to Java
 * threads of this process, and the calls travel over loopback sockets to its own listen port.
 * A peer process, the engine's serving half of its own, answers raw requests too. Returns from
 * main normally, so that a library thread that kept the machine alive would hang the run.
 * Usage: RpcNativeTest path/to/libTyrnClient.so path/to/rpc_native_peer
 */
public final class RpcNativeTest {
  static final int LOOPBACK = 0x7F000001;
  static final int SERVED_AT_START = 5101;
  static final int SERVED_LATER = 5102;
  static final int UNSERVED = 5199;

  // Procedures of both served programs.
  static final int ECHO = 1; // replies with the request
  static final int EMPTY = 2; // replies with nothing
  static final int REJECT = 3; // rejects the call
  static final int DESCRIBE = 4; // replies with what waitForRequest said of the call
  static final int HOLD = 5; // keeps the call for the test to answer

  static final BlockingQueue<RpcCallContext> held = new LinkedBlockingQueue<>();

  static final List<String> failures = new ArrayList<>();
  static int checks = 0;

  static void check(boolean ok, String what) {
    checks++;
    if (!ok) failures.add(what);
  }

  /** A call-context class without credsArray: waitForRequest must refuse it. */
  static final class PartialContext {
    public long binding;
    public long context;
  }

  /** Serves calls on a daemon thread, reusing one context object for all of them. */
  static void startServer(String name) {
    Thread t =
        new Thread(
            () -> {
              RpcCallContext c = new RpcCallContext();
              c.credsArray = "stale".getBytes(StandardCharsets.UTF_8);
              for (; ; ) {
                byte[] req = RpcNative.waitForRequest(c);
                serve(c, req);
              }
            },
            name);
    t.setDaemon(true);
    t.start();
  }

  static void serve(RpcCallContext c, byte[] req) {
    switch (c.procedureId) {
      case ECHO:
        RpcNative.sendReply(c.binding, c.context, req);
        break;
      case EMPTY:
        RpcNative.sendReply(c.binding, c.context, new byte[0]);
        break;
      case DESCRIBE:
        String d =
            c.programId
                + " "
                + c.procedureId
                + " peer="
                + Long.toHexString(c.peerIpPort >>> 32)
                + " handles="
                + (c.binding != 0 && c.context != 0)
                + " local="
                + c.isLocal
                + " cross="
                + c.isCrossClusterCall
                + " impersonation="
                + c.allowsImpersonation
                + " creds="
                + (c.credsArray == null ? "none" : "some");
        RpcNative.sendReply(c.binding, c.context, d.getBytes(StandardCharsets.UTF_8));
        break;
      case HOLD:
        RpcCallContext h = new RpcCallContext();
        h.binding = c.binding;
        h.context = c.context;
        held.add(h);
        break;
      default:
        RpcNative.rejectCall(c.binding, c.context);
    }
  }

  static byte[] call(long b, int program, int procedure, byte[] req) throws Exception {
    return RpcNative.sendRequest(b, program, procedure, req);
  }

  static boolean echoes(long b, int program, String s) throws Exception {
    return Arrays.equals(call(b, program, ECHO, bytes(s)), bytes(s));
  }

  static byte[] bytes(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  public static void main(String[] args) throws Exception {
    System.load(args[0]);

    int port = RpcNative.initAndExport(0, null, new int[] {SERVED_AT_START});
    check(port > 0, "initAndExport gives the listen port, got " + port);
    check(RpcNative.init(port, null) == port, "a second start gives back the port");
    check(RpcNative.registerProgramId(SERVED_LATER) == 0, "a program is served after start");
    startServer("server-1");
    startServer("server-2");

    // The engine refuses a call-context class that lacks a field, without taking a call.
    check(RpcNative.waitForRequest(new PartialContext()) == null, "a partial context is refused");

    long b = RpcNative.createBindingFor(LOOPBACK, port, null, 1);
    check(b != 0, "a binding to the own port");
    check(RpcNative.createBindingFor(LOOPBACK, port, null, 1) == b, "the same binding again");
    check(RpcNative.createBindingForIps(new int[0], port, null, 1) == 0, "no address, no binding");
    check(
        RpcNative.getIpPortFromBinding(b) == (((long) LOOPBACK << 32) | port),
        "the binding's peer is the loopback address and port");

    for (int program : new int[] {SERVED_AT_START, SERVED_LATER}) {
      check(echoes(b, program, "hello"), "echo " + program);
      check(call(b, program, EMPTY, bytes("x")) == null, "an empty reply is null " + program);
      check(call(b, program, REJECT, bytes("x")) == null, "a rejected call is null " + program);
    }
    check(call(b, UNSERVED, ECHO, bytes("x")) == null, "an unserved program gives null");

    byte[] big = new byte[200_000];
    for (int i = 0; i < big.length; i++) big[i] = (byte) (i * 7);
    check(Arrays.equals(call(b, SERVED_AT_START, ECHO, big), big), "a large request and reply");

    // Each served call reports on itself; the reused context object must not keep the
    // credentials it was given before the first call.
    for (int i = 0; i < 4; i++) {
      String d = new String(call(b, SERVED_LATER, DESCRIBE, bytes("?")), StandardCharsets.UTF_8);
      check(
          d.equals(
              SERVED_LATER
                  + " "
                  + DESCRIBE
                  + " peer=7f000001 handles=true local=false cross=false impersonation=true"
                  + " creds=none"),
          "the call is described: " + d);
    }

    closeUnderACall(b);
    RpcNative.doNotTimeout(b);
    RpcNative.setAllowImpersonation(b);
    check(echoes(b, SERVED_AT_START, "opts"), "options");

    long viaSrc =
        RpcNative.createBindingForIpsWithSrcPort(
            new int[] {LOOPBACK, LOOPBACK}, port, port, null, 1);
    check(viaSrc != 0, "a binding advertising a source port");
    check(echoes(viaSrc, SERVED_AT_START, "src"), "src call");

    concurrentCalls(b);
    callPeer(args[1]);

    System.out.println(
        "RpcNativeTest: " + (checks - failures.size()) + " passed, " + failures.size() + " failed");
    for (String f : failures) System.out.println("FAILED: " + f);
    if (!failures.isEmpty()) System.exit(1);
    // Returning lets the machine exit only when no library thread holds it.
  }

  /**
   * Closing a binding fails the call in progress on it, which gives null and no exception; the
   * binding connects again for the next call.
   */
  static void closeUnderACall(long b) throws Exception {
    Object[] outcome = new Object[1];
    Thread caller =
        new Thread(
            () -> {
              try {
                outcome[0] = call(b, SERVED_AT_START, HOLD, bytes("held"));
              } catch (Exception e) {
                outcome[0] = e;
              }
            });
    caller.start();
    RpcCallContext h = held.poll(10, TimeUnit.SECONDS);
    check(h != null, "the call is held");
    check(RpcNative.closeBinding(b) == 0, "closeBinding");
    caller.join(10_000);
    check(!caller.isAlive() && outcome[0] == null, "the closed call gives null: " + outcome[0]);
    // Its answer goes nowhere; the context must still be answered.
    if (h != null) RpcNative.sendReply(h.binding, h.context, bytes("late"));
    check(echoes(b, SERVED_AT_START, "again"), "reconnect");
  }

  // The peer's program and procedures.
  static final int PEER_PROGRAM = 5301;
  static final int PEER_ECHO = 1; // replies with the request
  static final int PEER_WITH_DATA = 2; // replies with the request and 4096 bytes of data
  static final int PEER_REFUSE = 3; // rejects the call as unauthenticated

  /**
   * Calls the peer process over loopback. A reply that carries data besides its message has no
   * room in a Java call: it fails, giving null rather than the message, and the connection
   * stays usable. A call refused for its ticket throws, naming the peer. The peer ends when its
   * input closes.
   */
  static void callPeer(String peerPath) throws Exception {
    Process peer = new ProcessBuilder(peerPath).redirectErrorStream(true).start();
    try {
      String line =
          new java.io.BufferedReader(
                  new java.io.InputStreamReader(peer.getInputStream(), StandardCharsets.UTF_8))
              .readLine();
      int peerPort = line == null ? 0 : Integer.parseInt(line.trim());
      check(peerPort > 0, "the peer listens");
      long p = RpcNative.createBindingFor(LOOPBACK, peerPort, null, 1);
      check(echoes(p, PEER_PROGRAM, "peer"), "the peer echoes");
      check(call(p, PEER_PROGRAM, PEER_WITH_DATA, bytes("head")) == null, "a reply with data");
      check(echoes(p, PEER_PROGRAM, "after"), "the peer's connection stays usable");
      String refused = null;
      try {
        call(p, PEER_PROGRAM, PEER_REFUSE, bytes("who"));
      } catch (TyrnSecurityException e) {
        refused = e.getMessage();
      }
      String expected =
          "Unable to communicate with 127.0.0.1:"
              + peerPort
              + ". Retry after obtaining a new ticket using tyrnlogin";
      check(expected.equals(refused), "a refused ticket throws: " + refused);
      check(echoes(p, PEER_PROGRAM, "again"), "the peer is called again");
    } finally {
      peer.getOutputStream().close();
      if (!peer.waitFor(10, TimeUnit.SECONDS)) peer.destroyForcibly().waitFor();
    }
    check(peer.exitValue() == 0, "the peer ends with its input");
  }

  /** Many Java threads call at once; each gets its own reply. */
  static void concurrentCalls(long b) throws Exception {
    final int threads = 8;
    final int calls = 50;
    AtomicInteger wrong = new AtomicInteger();
    Thread[] ts = new Thread[threads];
    for (int t = 0; t < threads; t++) {
      final int id = t;
      ts[t] =
          new Thread(
              () -> {
                for (int i = 0; i < calls; i++) {
                  byte[] req = bytes("caller " + id + " call " + i);
                  try {
                    int program = (i % 2 == 0) ? SERVED_AT_START : SERVED_LATER;
                    if (!Arrays.equals(call(b, program, ECHO, req), req)) wrong.incrementAndGet();
                  } catch (Exception e) {
                    wrong.incrementAndGet();
                  }
                }
              });
      ts[t].start();
    }
    for (Thread t : ts) t.join();
    check(wrong.get() == 0, "concurrent calls got their own replies, wrong: " + wrong.get());
  }
}
