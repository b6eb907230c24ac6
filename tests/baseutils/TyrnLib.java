import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/** Loads libTyrnClient.so once, from the path in the system property tyrn.lib. */
final class TyrnLib {
  private TyrnLib() {}

  private static boolean loaded;

  static synchronized void load() {
    if (!loaded) {
      System.load(System.getProperty("tyrn.lib"));
      loaded = true;
    }
  }

  /** Whether the stand-in cluster that runs the test is secure (it then wrote a ticket file). */
  static boolean secure() {
    return System.getenv("TYRN_TICKETFILE_LOCATION") != null;
  }

  static final String CLUSTER = "standin";

  /** The location servers of the stand-in cluster: {address, port} pairs from its clusters file. */
  static List<int[]> locationServers() throws Exception {
    Path conf = Path.of(System.getenv("TYRN_HOME"), "conf", "tyrn-clusters.conf");
    List<int[]> out = new ArrayList<>();
    for (String word : Files.readString(conf).trim().split("\\s+")) {
      int colon = word.indexOf(':');
      if (colon < 0 || word.contains("=")) continue;
      String[] q = word.substring(0, colon).split("\\.");
      int ip = 0;
      for (String b : q) ip = (ip << 8) | Integer.parseInt(b);
      out.add(new int[] {ip, Integer.parseInt(word.substring(colon + 1))});
    }
    return out;
  }

  /** The same, each as (address << 32) | port, as a client is opened with. */
  static long[] locationServerAddresses() throws Exception {
    List<int[]> servers = locationServers();
    long[] ips = new long[servers.size()];
    for (int i = 0; i < ips.length; i++) {
      ips[i] = ((servers.get(i)[0] & 0xffffffffL) << 32) | servers.get(i)[1];
    }
    return ips;
  }
}
