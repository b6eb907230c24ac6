import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tyrn.fs.jni.RpcNative;
import com.tyrn.security.JNISecurity;
import com.tyrn.security.JNISecurity.MutableErr;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.List;
import java.util.function.Function;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** The security natives in a process that runs the RPC engine, beside a stand-in cluster. */
class SecurityNativesTest {
  static final int QARN_KEY = 0;
  static final int SERVER_KEY = 1;
  static final int TFS_UTIL_KEY = 2;
  static final int NO_SUCH_KEY_TYPE = 99;

  static final int ENOENT = 2;
  static final int EACCES = 13;
  static final int EISDIR = 21;
  static final int EINVAL = 22;
  static final int ELOOP = 40;
  static final int EBADMSG = 74;
  static final int BLACKLISTED = 128;

  static boolean optionsLoadedAtStart;
  static String beforeParsingDone;

  @BeforeAll
  static void start() {
    TyrnLib.load();
    optionsLoadedAtStart = JNISecurity.IsParsingDone();
    if (!optionsLoadedAtStart) {
      beforeParsingDone =
          assertThrows(IllegalArgumentException.class, () -> JNISecurity.IsSecurityEnabled("x"))
              .getMessage();
    }
    assertTrue(RpcNative.init(0, TyrnLib.CLUSTER) > 0);
  }

  static void throwsIllegal(String text, Executable call) {
    IllegalArgumentException e = assertThrows(IllegalArgumentException.class, call);
    if (text != null) assertEquals(text, e.getMessage());
  }

  /** Runs a native with a fresh holder: its result, or the error it put into the holder. */
  static final class Outcome {
    final byte[] bytes;
    final int error;

    Outcome(Function<MutableErr, byte[]> call) {
      MutableErr err = new MutableErr();
      bytes = call.apply(err);
      error = err.GetValue();
    }
  }

  static void fails(int error, Function<MutableErr, byte[]> call) {
    Outcome o = new Outcome(call);
    assertNull(o.bytes);
    assertEquals(error, o.error);
  }

  static byte[] succeeds(Function<MutableErr, byte[]> call) {
    Outcome o = new Outcome(call);
    assertEquals(0, o.error);
    assertNotNull(o.bytes);
    return o.bytes;
  }

  static byte[] randomKey() {
    byte[] key = new byte[32];
    JNISecurity.GenerateRandomBlock(key);
    return key;
  }

  /** Field 1 (the encrypted ticket) of a serialised ticket-and-key. */
  static byte[] encryptedTicket(byte[] ticketAndKey) {
    int i = 0;
    while (i < ticketAndKey.length) {
      int tag = ticketAndKey[i++] & 0xff;
      long len = 0;
      for (int shift = 0; ; shift += 7) {
        int b = ticketAndKey[i++] & 0xff;
        len |= (long) (b & 0x7f) << shift;
        if (b < 0x80) break;
      }
      if ((tag & 7) != 2) throw new IllegalStateException("unexpected field before the ticket");
      if (tag >> 3 == 1) return Arrays.copyOfRange(ticketAndKey, i, i + (int) len);
      i += (int) len;
    }
    throw new IllegalStateException("no encrypted ticket");
  }

  static long nowSec() {
    return System.currentTimeMillis() / 1000;
  }

  static byte[] ticketFor(int keyType, String user, int uid, boolean external) {
    return succeeds(
        e ->
            JNISecurity.GenerateTicketAndKeyInternal(
                keyType, user, uid, new int[] {uid, 5}, nowSec() + 3600, 7200, external, false, e));
  }

  @Test
  void optionsAreRefusedUntilLoadedThenAnswerTheirDefaults() {
    if (!optionsLoadedAtStart) {
      assertEquals("JNISecurity_IsSecurityEnabled: called before Parsing Done", beforeParsingDone);
    }
    JNISecurity.SetParsingDone();
    assertTrue(JNISecurity.IsParsingDone());
    assertFalse(JNISecurity.IsSecurityEnabled("defaults"));
    assertFalse(JNISecurity.IsKerberosEnabled("defaults"));
    assertFalse(JNISecurity.IsReplayDetectionDisabled("defaults"));
    assertEquals(7443, JNISecurity.GetQarnHttpsPort("defaults"));
    assertNotNull(JNISecurity.GetQarnPrincipal("defaults"));
  }

  @Test
  void clusterOptionsAreSetOnceAndReadBack() {
    assertEquals(0, JNISecurity.SetClusterOption("opts", "qarnHttpsPort", "8443"));
    assertEquals(8443, JNISecurity.GetQarnHttpsPort("opts"));
    assertEquals("8443", JNISecurity.GetClusterOption("opts", "qarnHttpsPort"));
    assertEquals(0, JNISecurity.SetClusterOption("opts", "secure", "true"));
    assertTrue(JNISecurity.IsSecurityEnabled("opts"));
    assertEquals(EINVAL, JNISecurity.SetClusterOption("opts", "noSuchOption", "1"));
    assertNull(JNISecurity.GetClusterOption("opts", "noSuchOption"));
    assertTrue(JNISecurity.IsParsingDone(), "an option handed over loads the options");
  }

  @Test
  void nullOptionArgumentsThrowTheNativesTexts() {
    JNISecurity.SetParsingDone();
    String set = "JNISecurity_SetClusterOption: NULL cluster name argument";
    throwsIllegal(set, () -> JNISecurity.SetClusterOption(null, "secure", "true"));
    throwsIllegal(set, () -> JNISecurity.SetClusterOption("c", null, "true"));
    throwsIllegal(set, () -> JNISecurity.SetClusterOption("c", "secure", null));
    throwsIllegal(
        "JNISecurity_GetClusterOption: NULL cluster name argument",
        () -> JNISecurity.GetClusterOption("c", null));
    throwsIllegal(
        "JNISecurity_GetQarnPrincipal: NULL cluster name argument",
        () -> JNISecurity.GetQarnPrincipal(null));
    throwsIllegal(
        "JNISecurity_GetQarnHttpsPort: NULL cluster name argument",
        () -> JNISecurity.GetQarnHttpsPort(null));
    throwsIllegal(
        "JNISecurity_IsKerberosEnabled: NULL cluster name argument",
        () -> JNISecurity.IsKerberosEnabled(null));
    throwsIllegal(
        "JNISecurity_IsReplayDetectionDisabled: NULL cluster name argument",
        () -> JNISecurity.IsReplayDetectionDisabled(null));
  }

  @Test
  void encryptionRoundTripsAndRefusesWhatDoesNotVerify() {
    byte[] key = randomKey();
    byte[] data = "ten bytes!".getBytes();
    assertEquals(0, succeeds(e -> JNISecurity.Encrypt(key, new byte[0], e)).length);
    byte[] sealed = succeeds(e -> JNISecurity.Encrypt(key, data, e));
    assertEquals(data.length + 32, sealed.length);
    assertArrayEquals(data, succeeds(e -> JNISecurity.Decrypt(key, sealed, e)));
    fails(EINVAL, e -> JNISecurity.Decrypt(key, Arrays.copyOf(sealed, 31), e));
    byte[] tampered = sealed.clone();
    tampered[20] ^= 1;
    fails(EINVAL, e -> JNISecurity.Decrypt(key, tampered, e));
    fails(EINVAL, e -> JNISecurity.Decrypt(randomKey(), sealed, e));
    fails(EINVAL, e -> JNISecurity.Encrypt(new byte[5], data, e));
    fails(EINVAL, e -> JNISecurity.Encrypt(null, data, e));
    fails(EINVAL, e -> JNISecurity.Encrypt(key, null, e));
    fails(EINVAL, e -> JNISecurity.Decrypt(key, null, e));
  }

  @Test
  void keyFileDataRoundTrips() {
    assumeTrue(System.getenv("TYRN_KEYFILE_KEY") != null, "no key-file key in this run");
    byte[] data = "0123456789".getBytes();
    byte[] encoded = succeeds(e -> JNISecurity.EncodeDataForWritingToKeyFile(data, e));
    assertEquals(56, encoded.length);
    assertArrayEquals(data, succeeds(e -> JNISecurity.DecodeDataFromKeyFile(encoded, e)));
    fails(EINVAL, e -> JNISecurity.DecodeDataFromKeyFile("A".getBytes(), e));
    fails(EINVAL, e -> JNISecurity.DecodeDataFromKeyFile("QUJDRA==".getBytes(), e));
    fails(EINVAL, e -> JNISecurity.DecodeDataFromKeyFile(null, e));
    fails(EINVAL, e -> JNISecurity.EncodeDataForWritingToKeyFile(null, e));
  }

  @Test
  void hashesAndRandomDataAreWhatTheySay() throws Exception {
    MessageDigest sha = MessageDigest.getInstance("SHA-256");
    assertArrayEquals(sha.digest(new byte[0]), JNISecurity.GetHash(0, new byte[0]));
    byte[] data = "abc".getBytes();
    assertArrayEquals(sha.digest(data), JNISecurity.GetHash(7, data));
    assertNotEquals(JNISecurity.GenerateRandomNumber(), JNISecurity.GenerateRandomNumber());
    byte[] a = new byte[64];
    JNISecurity.GenerateRandomBlock(a);
    assertFalse(Arrays.equals(new byte[64], a));
    throwsIllegal(null, () -> JNISecurity.GetHash(0, null));
    throwsIllegal(null, () -> JNISecurity.GenerateRandomBlock(null));
    assertEquals(0, JNISecurity.Initialize());
  }

  @Test
  void keysAreStoredByTypeAndBadTypesAreReported() {
    byte[] key = randomKey();
    assertEquals(0, JNISecurity.SetKeyInternal(TFS_UTIL_KEY, key));
    assertArrayEquals(key, succeeds(e -> JNISecurity.GetKeyInternal(TFS_UTIL_KEY, e)));
    assertEquals(EINVAL, JNISecurity.SetKeyInternal(NO_SUCH_KEY_TYPE, key));
    assertEquals(EINVAL, JNISecurity.SetKeyInternal(-1, key));
    assertEquals(EINVAL, JNISecurity.SetKeyInternal(TFS_UTIL_KEY, null));
    assertArrayEquals(key, succeeds(e -> JNISecurity.GetKeyInternal(TFS_UTIL_KEY, e)));
    fails(EINVAL, e -> JNISecurity.GetKeyInternal(NO_SUCH_KEY_TYPE, e));
    fails(ENOENT, e -> JNISecurity.GetKeyInternal(QARN_KEY, e));
    assertEquals(EINVAL, JNISecurity.SetKeyFileInternal(TFS_UTIL_KEY, null));
    assertNotEquals(0, JNISecurity.SetKeyFileInternal(TFS_UTIL_KEY, "/nonexistent/keyfile"));
  }

  // Neither file is read unless it is a plain file that only its owner can
  // change: the refusal comes before a byte of it is looked at.
  @Test
  void keyAndTicketFilesThatOthersCouldChangeAreRefused() throws Exception {
    Path dir = Files.createTempDirectory("tyrn_untrusted");
    Path open = dir.resolve("open");
    Files.writeString(open, "never read\n");
    Files.setPosixFilePermissions(open, PosixFilePermissions.fromString("rw-rw-rw-"));
    Path link = Files.createSymbolicLink(dir.resolve("link"), open);
    Path folder = Files.createDirectory(dir.resolve("folder"));
    Object[][] cases = {{open, EACCES}, {link, ELOOP}, {folder, EISDIR}};
    for (Object[] c : cases) {
      String path = c[0].toString();
      assertEquals(c[1], JNISecurity.SetKeyFileInternal(TFS_UTIL_KEY, path), path);
      assertEquals(c[1], JNISecurity.SetTicketAndKeyFileInternal(path), path);
    }
    for (Path p : new Path[] {link, open, folder, dir}) Files.delete(p);
  }

  @Test
  void ticketsAreIssuedOpenedRenewedAndStored() {
    byte[] key = randomKey();
    assertEquals(0, JNISecurity.SetKeyInternal(TFS_UTIL_KEY, key));
    byte[] tk = ticketFor(TFS_UTIL_KEY, "alice", 1234, false);
    assertNotNull(succeeds(e -> JNISecurity.DecryptTicketInternal(encryptedTicket(tk), e)));
    byte[] renewed =
        succeeds(e -> JNISecurity.RenewTicketAndKeyInternal(TFS_UTIL_KEY, tk, nowSec() + 60, e));
    assertNotNull(succeeds(e -> JNISecurity.DecryptTicketInternal(encryptedTicket(renewed), e)));
    byte[] unnamed =
        succeeds(
            e ->
                JNISecurity.GenerateTicketAndKeyUsingServerKeyInternal(
                    TFS_UTIL_KEY, key, null, 77, new int[] {77}, nowSec() + 60, 0, false, e));
    assertNotNull(succeeds(e -> JNISecurity.DecryptTicketInternal(encryptedTicket(unnamed), e)));

    assertEquals(0, JNISecurity.SetTicketAndKeyInternal(TFS_UTIL_KEY, "mine", tk));
    assertArrayEquals(
        tk, succeeds(e -> JNISecurity.GetTicketAndKeyForClusterInternal(TFS_UTIL_KEY, "mine", e)));
  }

  @Test
  void unusableTicketInputsAreReported() {
    byte[] garbage = {1, 2, 3};
    assertEquals(EBADMSG, JNISecurity.SetTicketAndKeyInternal(TFS_UTIL_KEY, "x", garbage));
    assertEquals(EINVAL, JNISecurity.SetTicketAndKeyInternal(TFS_UTIL_KEY, "x", null));
    assertEquals(EINVAL, JNISecurity.SetTicketAndKeyFileInternal(null));
    fails(EBADMSG, e -> JNISecurity.RenewTicketAndKeyInternal(TFS_UTIL_KEY, garbage, 1, e));
    fails(EINVAL, e -> JNISecurity.RenewTicketAndKeyInternal(TFS_UTIL_KEY, null, 1, e));
    fails(EINVAL, e -> JNISecurity.DecryptTicketInternal(garbage, e));
    fails(EINVAL, e -> JNISecurity.DecryptTicketInternal(null, e));
    fails(
        EINVAL,
        e ->
            JNISecurity.GenerateTicketAndKeyInternal(
                TFS_UTIL_KEY, "u", 1, null, nowSec() + 60, 0, false, false, e));
    fails(
        EINVAL,
        e ->
            JNISecurity.GenerateTicketAndKeyInternal(
                NO_SUCH_KEY_TYPE, "u", 1, new int[] {1}, nowSec() + 60, 0, false, false, e));
    fails(
        EINVAL,
        e ->
            JNISecurity.GenerateTicketAndKeyUsingServerKeyInternal(
                TFS_UTIL_KEY, null, "u", 1, new int[] {1}, nowSec() + 60, 0, false, e));
    fails(
        ENOENT, e -> JNISecurity.GetTicketAndKeyForClusterInternal(TFS_UTIL_KEY, "nobody's", e));
  }

  /** Polls for what the RPC thread does after the native returned. */
  static int decryptError(byte[] encrypted) throws InterruptedException {
    return new Outcome(e -> JNISecurity.DecryptTicketInternal(encrypted, e)).error;
  }

  static void awaitDecryptError(int expected, byte[] encrypted) throws InterruptedException {
    for (int i = 0; i < 1000 && decryptError(encrypted) != expected; i++) Thread.sleep(10);
    assertEquals(expected, decryptError(encrypted));
  }

  @Test
  void blacklistedUsersTicketsAreRefusedUntilRemoved() throws Exception {
    assertEquals(0, JNISecurity.SetKeyInternal(TFS_UTIL_KEY, randomKey()));
    byte[] enc = encryptedTicket(ticketFor(TFS_UTIL_KEY, "mallory", 4242, true));
    assertEquals(0, decryptError(enc));
    long later = System.currentTimeMillis() + 3_600_000;
    JNISecurity.BlacklistAndCloseConnections(new int[] {4242}, new long[] {later}, false);
    awaitDecryptError(BLACKLISTED, enc);
    JNISecurity.RemoveFromBlacklist(new int[] {4242});
    awaitDecryptError(0, enc);
  }

  @Test
  void blacklistArgumentsAreChecked() {
    throwsIllegal(
        "JNISecurity_BlacklistAndCloseConnections: No user ids to be blacklisted.",
        () -> JNISecurity.BlacklistAndCloseConnections(new int[0], new long[] {1}, false));
    throwsIllegal(
        "JNISecurity_BlacklistAndCloseConnections: No blacklisting times specified.",
        () -> JNISecurity.BlacklistAndCloseConnections(new int[] {1}, null, false));
    throwsIllegal(
        "JNISecurity_BlacklistAndCloseConnections: Number of user ids does not equal number of"
            + " blacklist times passed",
        () -> JNISecurity.BlacklistAndCloseConnections(new int[] {1, 2, 3}, new long[2], false));
    throwsIllegal(null, () -> JNISecurity.RemoveFromBlacklist(null));
    throwsIllegal(null, () -> JNISecurity.RemoveFromBlacklist(new int[0]));
  }

  static long[] locationServerBindings(int keyType) throws Exception {
    List<int[]> servers = TyrnLib.locationServers();
    long[] bindings = new long[servers.size()];
    for (int i = 0; i < bindings.length; i++) {
      int[] s = servers.get(i);
      bindings[i] =
          RpcNative.createBindingForIps(new int[] {s[0]}, s[1], TyrnLib.CLUSTER, keyType);
      assertNotEquals(0, bindings[i]);
    }
    return bindings;
  }

  @Test
  void serverKeyArgumentsAreChecked() {
    throwsIllegal(
        "JNISecurity_PopulateServerKeyAndTicket: NULL cluster name argument",
        () -> JNISecurity.PopulateServerKeyAndTicket(new long[] {1}, null));
    throwsIllegal(
        "JNISecurity_PopulateServerKeyAndTicket: No Bindings passed in argument",
        () -> JNISecurity.PopulateServerKeyAndTicket(new long[0], TyrnLib.CLUSTER));
    assertEquals(EINVAL, JNISecurity.PopulateServerKeyAndTicket(new long[] {0}, TyrnLib.CLUSTER));
  }

  @Test
  void aPlainClusterNeedsNoServerKey() throws Exception {
    assumeFalse(TyrnLib.secure());
    JNISecurity.SetParsingDone();
    long[] bindings = locationServerBindings(SERVER_KEY);
    assertEquals(0, JNISecurity.PopulateServerKeyAndTicket(bindings, TyrnLib.CLUSTER));
    fails(ENOENT, e -> JNISecurity.GetKeyInternal(SERVER_KEY, e));
    for (long b : bindings) RpcNative.closeBinding(b);
  }

  @Test
  void theUsersTicketFileServesTheSecureCluster() throws Exception {
    assumeTrue(TyrnLib.secure());
    String file = System.getenv("TYRN_TICKETFILE_LOCATION");
    assertEquals(file, JNISecurity.GetUserTicketAndKeyFileLocation());
    assertEquals(0, JNISecurity.SetTicketAndKeyFileInternal(file));
    byte[] mine =
        succeeds(e -> JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, TyrnLib.CLUSTER, e));
    assertTrue(encryptedTicket(mine).length > 0);
    assertNotEquals(0, JNISecurity.SetTicketAndKeyFileInternal(file + ".missing"));

    // An ordinary user's ticket is all that the user needs: nothing is
    // asked of the servers, whose key the user may not have.
    assertEquals(0, JNISecurity.SetClusterOption(TyrnLib.CLUSTER, "secure", "true"));
    long[] bindings = locationServerBindings(SERVER_KEY);
    assertEquals(0, JNISecurity.PopulateServerKeyAndTicket(bindings, TyrnLib.CLUSTER));
    fails(ENOENT, e -> JNISecurity.GetKeyInternal(SERVER_KEY, e));
    assertArrayEquals(
        mine,
        succeeds(e -> JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, TyrnLib.CLUSTER, e)));
    for (long b : bindings) RpcNative.closeBinding(b);
  }

  @Test
  void clusterTicketsServeAsServerTickets() {
    byte[] key = randomKey();
    assertEquals(0, JNISecurity.SetKeyInternal(TFS_UTIL_KEY, key));
    byte[] tk = ticketFor(TFS_UTIL_KEY, "svc", 99, false);
    int clusterKey = 3;
    assertEquals(0, JNISecurity.SetTicketAndKeyInternal(clusterKey, "copied", tk));
    assertEquals(0, JNISecurity.UseClusterTicketAsServerTicketInternal());
    assertArrayEquals(
        tk, succeeds(e -> JNISecurity.GetTicketAndKeyForClusterInternal(SERVER_KEY, "copied", e)));
  }
}
