import com.tyrn.fs.jni.BuildVersion;
import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.FenClientInitParams;
import com.tyrn.fs.jni.InodeAttributes;
import com.tyrn.fs.jni.JNIFileStatus;
import com.tyrn.fs.jni.Page;
import com.tyrn.fs.jni.TyrnClient;
import com.tyrn.security.JNISecurity;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A first Java program on the file system: opens a client of the default cluster, makes a
 * directory and a file in it, writes the file, reads it back, lists the directory, renames the
 * file and removes the directory again, saying what it does at each step.
 *
 * <p>Compile it against the Java classes that `cmake --install` puts beside the library, then
 * run it with that same library (the library opens a client only for the classes of its own
 * build; the class that loads the library must come from the same class loader as the classes
 * whose natives it holds, so run it compiled, not as a source file):
 *
 * <pre>
 *   javac -d out -cp PREFIX/lib/tyrn_standin_java.jar Files.java
 *   java -Dtyrn.lib=PREFIX/lib/libTyrnClient.so -cp out:PREFIX/lib/tyrn_standin_java.jar Files
 * </pre>
 *
 * The cluster is the first line of $TYRN_HOME/conf/tyrn-clusters.conf. Any failure ends the
 * program with status 1 and the error's number.
 */
public class Files {
  static final int MODE_BIT = 0x10; // the mode argument is to be applied
  static final TyrnClient fs = new TyrnClient();

  static void step(String what) {
    System.out.println("files: " + what);
  }

  static void check(boolean ok, String what, ErrorValue ev) {
    if (!ok) {
      System.err.println("files: " + what + " failed, error " + ev.error);
      System.exit(1);
    }
  }

  public static void main(String[] args) throws Exception {
    System.load(System.getProperty("tyrn.lib", "/usr/local/lib/libTyrnClient.so"));

    // The clusters file names the cluster, whether it is secure, and its location servers.
    String home = System.getenv().getOrDefault("TYRN_HOME", "/opt/tyrn");
    String[] words =
        java.nio.file.Files.readAllLines(Path.of(home, "conf", "tyrn-clusters.conf")).get(0)
            .trim().split("\\s+");
    String cluster = words[0];
    boolean secure = false;
    List<Long> servers = new ArrayList<>();
    for (String w : words) {
      if (w.equals("secure=true")) secure = true;
      int colon = w.indexOf(':');
      if (colon < 0 || w.contains("=")) continue;
      long ip = 0;
      for (String b : w.substring(0, colon).split("\\.")) ip = (ip << 8) | Integer.parseInt(b);
      servers.add((ip << 32) | Integer.parseInt(w.substring(colon + 1)));
    }

    // Security options come first; a secure cluster then uses the user's ticket.
    if (secure) JNISecurity.SetClusterOption(cluster, "secure", "true");
    JNISecurity.SetParsingDone();
    step("opening a client of " + cluster + (secure ? " (secure)" : ""));
    // The build strings of the Java classes: the library checks that they are its own.
    long client = fs.OpenClient2(cluster, servers.stream().mapToLong(Long::longValue).toArray(),
        null, false, new FenClientInitParams(), BuildVersion.build(), BuildVersion.patch(), false);
    check(client != 0, "opening the client", new ErrorValue());

    String dir = "/files-example";
    ErrorValue ev = new ErrorValue();
    step("making " + dir);
    fs.remove(client, dir, true, false, new ErrorValue(), null);
    check(fs.mkdirs(client, dir, MODE_BIT, 0755, true, 0, ev, false, true, null) == 0, "mkdirs",
        ev);

    String path = dir + "/hello.txt";
    byte[] text = "Hello from Java.\n".getBytes(StandardCharsets.UTF_8);
    step("writing " + text.length + " bytes to " + path);
    long file = fs.create(client, path, MODE_BIT, 0644, true, false, true, (short) 1, 0, false, ev,
        null);
    check(file != 0, "create", ev);
    Page page = new Page();
    page.allocateByteBuf(Page.SIZE, false, false);
    page.pageId = 0;
    page.validStart = 0;
    page.validLen = text.length;
    page.bbuf.put(0, text);
    check(TyrnClient.writeRPC(client, file, new Page[] {page}, 0, true, null) == 0, "write", ev);
    check(TyrnClient.closeFile(client, file) == 0, "close", ev);

    step("reading " + path + " back");
    InodeAttributes opened = fs.open(client, path, 0, ev, null);
    check(opened != null, "open", ev);
    page.validLen = Page.SIZE;
    int got = TyrnClient.readRPC(client, opened.filePtr, new Page[] {page}, 0, null, null, null,
        null, ev, null);
    if (got < 0) got = ~got; // the end of the file was reached
    byte[] back = new byte[got];
    page.bbuf.get(0, back);
    check(java.util.Arrays.equals(text, back), "reading the same bytes back", ev);
    TyrnClient.closeFile(client, opened.filePtr);
    page.releaseMemory(page.bbuf, false, false);

    step("listing " + dir);
    JNIFileStatus[] entries = fs.readdirplus(client, dir, false, false, false, null, ev, null);
    check(entries != null, "readdirplus", ev);
    for (JNIFileStatus e : entries) {
      System.out.printf("files:   %s %d bytes, mode %o%n", e.path, e.length, e.mode & 0777);
    }

    String renamed = dir + "/renamed.txt";
    step("renaming " + path + " to " + renamed);
    check(fs.rename(client, path, renamed, ev, null) == 0, "rename", ev);
    JNIFileStatus status = fs.getattr(client, renamed, false, null, ev, null);
    check(status != null && status.length == text.length, "getattr", ev);

    step("removing " + dir);
    check(fs.remove(client, dir, true, false, ev, null) == 0, "remove", ev);
    fs.CloseClient(client);
    step("done");
  }
}
