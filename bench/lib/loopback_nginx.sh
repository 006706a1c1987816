# Sourced by the bench scripts that fetch from a web server on loopback.
#
# Sourcing it makes `dir`, a fresh temporary folder with `dir/www` to fill with the files
# to serve, and sets an EXIT trap that stops the server and removes the folder.
# start_loopback_nginx then runs nginx (no daemon, one worker, sendfile) on a free
# 127.0.0.1 port, waits until it answers and sets `nginx_base` to
# "http://127.0.0.1:<port>". With `nginx_limit_rate` set (nginx's size, e.g. "2m") each
# connection is sent at most that many bytes a second.

dir=$(mktemp -d)
nginx_pid=
loopback_nginx_cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap loopback_nginx_cleanup EXIT
mkdir -p "$dir/www" "$dir/body" "$dir/proxy" "$dir/fastcgi" "$dir/uwsgi" "$dir/scgi"

start_loopback_nginx() {
  local port
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  default_type application/octet-stream;
  sendfile on;
  server { listen 127.0.0.1:$port; root $dir/www;${nginx_limit_rate:+ limit_rate $nginx_limit_rate;} }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  nginx_pid=$!
  nginx_base="http://127.0.0.1:$port"
  # Any answer will do, a 404 for the root included.
  for _ in $(seq 100); do
    curl -s -o /dev/null "$nginx_base/" && return 0
    sleep 0.05
  done
  echo "nginx did not start; see $dir/error.log" >&2
  return 1
}
