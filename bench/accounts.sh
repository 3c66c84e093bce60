# The accounts of the load benches, sourced by them: vantrel's table folders
# and Kamailio's subscriber table holding the same extensions.

# The accounts read as "user password" lines: extensions of the domain
# pbx.example.test as vantrel's table folders in $1 and as Kamailio's
# subscriber table in $2. The domain allows 100 bindings per extension, as an
# administrator sets up a load test whose phones register again and again.
write_accounts() {
  local dir=$1 kdir=$2
  mkdir -p "$dir"/{domains,domain_alias,users,user_alias,extensions} "$kdir"
  printf '<row><name>pbx.example.test</name><max_regs>100</max_regs></row>' >"$dir/domains/1.xml"
  echo 2 >"$dir/domains/index.txt"
  printf '<row><domain>1</domain><name>pbx.example.test</name></row>' >"$dir/domain_alias/1.xml"
  echo 2 >"$dir/domain_alias/index.txt"
  awk -v dir="$dir" -v kdir="$kdir" '
    BEGIN {
      subscriber = kdir "/subscriber"
      print "id(int,auto) username(string) domain(string) password(string) ha1(string,null) ha1b(string,null)" > subscriber
    }
    {
      i = NR; user = $1; password = $2
      file = dir "/users/" i ".xml"
      printf "<row><alias>%d</alias><domain>1</domain><type>extensions</type><id>%d</id></row>", i, i > file
      close(file)
      file = dir "/user_alias/" i ".xml"
      printf "<row><user>%d</user><domain>1</domain><name>%d</name><display>%d</display></row>", i, user, user > file
      close(file)
      file = dir "/extensions/" i ".xml"
      printf "<row><password>%s</password><first_name>Load</first_name><display_name>%d</display_name></row>", password, user > file
      close(file)
      printf "%d:%d:pbx.example.test:%s::\n", i, user, password > subscriber
    }
    END { for (t = 1; t <= 3; t++) print NR + 1 > (dir "/" (t == 1 ? "users" : t == 2 ? "user_alias" : "extensions") "/index.txt") }'
  printf 'table_name(string) table_version(int)\nsubscriber:7\nlocation:9\n' >"$kdir/version"
}
