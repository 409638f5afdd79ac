// A temporary PostgreSQL cluster on 127.0.0.1 and a free port, for the ODBC trial-login tests: made
// with initdb in a temporary folder (as the user "nobody" when the test runs as root, since the
// server refuses root), started with pg_ctl, stopped and removed with the object.
#pragma once

#include <string>
#include <vector>

namespace chw::test {

class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  int Port() const { return port_; }
  // Runs one SQL statement as the cluster's superuser; true on success.
  bool Sql(const std::string& statement, const std::string& database = "postgres");

 private:
  int Run(const std::string& program, const std::vector<std::string>& args);

  bool ok_ = false;
  bool started_ = false;
  std::string error_;
  std::string bin_;
  std::string dir_;
  int port_ = 0;
};

}  // namespace chw::test
